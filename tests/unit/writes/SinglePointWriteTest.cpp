#include "writes/SinglePointWrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "WriteFixture.h"

namespace dravensil::writetest {
namespace {

class SinglePointWriteTest : public WriteFixture {
protected:
    static WriteJob Job(std::uint16_t start, std::uint16_t length) {
        WriteJob job;
        job.range = RequestedRange(start, static_cast<std::uint16_t>(start + length - 1));
        return job;
    }
    // (address, value) of every request sent.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> SentPoints(std::uint8_t crcOrder = 0) {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> points;
        for (const auto& r : SentRequests(crcOrder)) {
            EXPECT_TRUE(r.crcGood);
            points.emplace_back(r.address, r.quantityOrValue);
        }
        return points;
    }
};

using PointList = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

TEST_F(SinglePointWriteTest, MaskedCoilsOfOneByteTakeEightFrameDelays) {
    Serve(Device(0x1, 1), 0, 5);
    EchoReplies();
    WriteJob job = Job(2, 1);
    job.mask[2] = 0x81;
    job.data[2] = 0x01;
    EXPECT_TRUE(WriteSingleCoils(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(), (PointList{{kStart + 16, 0xFF00}, {kStart + 23, 0x0000}}));
    EXPECT_EQ(SentRequests()[0].function, 5);
    EXPECT_EQ(clock.elapsedMs(), 8u * 5);
}

TEST_F(SinglePointWriteTest, SecondByteCoilsPauseTenMillisecondsMore) {
    Serve(Device(0x1, 1), 0, 5);
    EchoReplies();
    WriteJob job = Job(0, 2);
    job.mask[0] = 0x01;
    job.mask[1] = 0x06;
    job.data[1] = 0x04;
    EXPECT_TRUE(WriteSingleCoils(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(), (PointList{{kStart, 0}, {kStart + 9, 0}, {kStart + 10, 0xFF00}}));
    EXPECT_EQ(clock.elapsedMs(), 16u * 5 + 2u * 10);
}

TEST_F(SinglePointWriteTest, OnlyTheFirstTwoBytesAreHandledWhateverTheLength) {
    Serve(Device(0x1, 2));
    EchoReplies();
    WriteJob job = Job(4, 4);
    job.mask.fill(0x01);
    EXPECT_TRUE(WriteSingleCoils(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(), (PointList{{kStart + 32, 0}, {kStart + 40, 0}}));
}

TEST_F(SinglePointWriteTest, EmptyMaskSendsNothingAndIsNotAcknowledged) {
    Serve(Device(0x1, 1), 0, 5);
    EchoReplies();
    EXPECT_FALSE(WriteSingleCoils(ctx.link, Served(), Job(0, 2)));
    EXPECT_TRUE(line.writes().empty());
    EXPECT_EQ(clock.elapsedMs(), 16u * 5);
}

class CoilValueTest : public SinglePointWriteTest,
                      public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(CoilValueTest, CoilOnValueFollowsTheCrcOrder) {
    const std::uint8_t order = GetParam();
    Serve(Device(0x10, 1), order);
    EchoReplies(order);
    WriteJob job = Job(0, 2);
    job.data[0] = 1;
    EXPECT_TRUE(WriteCoilPerByte(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(order),
              (PointList{{kStart, order == 1 ? 0x00FF : 0xFF00}, {kStart + 1, 0x0000}}));
}

INSTANTIATE_TEST_SUITE_P(CrcOrders, CoilValueTest, ::testing::Values(0, 1, 2));

TEST_F(SinglePointWriteTest, OneCoilPerByteFromEachDataByte) {
    Serve(Device(0x10, 1), 0, 5);
    EchoReplies();
    WriteJob job = Job(5, 3);
    job.data[5] = 0x00;
    job.data[6] = 0x02;
    job.data[7] = 0x01;
    EXPECT_TRUE(WriteCoilPerByte(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(),
              (PointList{{kStart + 5, 0}, {kStart + 6, 0xFF00}, {kStart + 7, 0xFF00}}));
    EXPECT_EQ(clock.elapsedMs(), 3u * 5);
}

TEST_F(SinglePointWriteTest, SingleRegistersTakeTwoDataBytesEach) {
    Serve(Device(0x40, 2));
    EchoReplies();
    WriteJob job = Job(4, 4);
    job.data[4] = 0x12;
    job.data[5] = 0x34;
    job.data[6] = 0xAB;
    job.data[7] = 0xCD;
    EXPECT_TRUE(WriteSingleRegisters(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(), (PointList{{kStart + 2, 0x1234}, {kStart + 3, 0xABCD}}));
    EXPECT_EQ(SentRequests()[0].function, 6);
}

TEST_F(SinglePointWriteTest, OddRegisterRangeTakesTheByteAfterIt) {
    Serve(Device(0x40, 1));
    EchoReplies();
    WriteJob job = Job(1, 3);
    job.data[3] = 0x56;
    job.data[4] = 0x78;
    EXPECT_TRUE(WriteSingleRegisters(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(), (PointList{{kStart + 0, 0}, {kStart + 1, 0x5678}}));
}

TEST_F(SinglePointWriteTest, FailedPointDoesNotStopTheRestButFailsTheCommand) {
    using Form = bool (*)(PortLink&, DeviceCall, const WriteJob&);
    struct Case {
        const char* what;
        std::int32_t areaKind;
        Form form;
        std::uint16_t silentAddress;  // the one point the device never answers
        PointList sent;
    };
    const std::vector<Case> cases = {
        {"first register",
         0x40,
         WriteSingleRegisters,
         kStart,
         {{kStart, 0}, {kStart, 0}, {kStart, 0}, {kStart + 1, 0}}},
        {"last register",
         0x40,
         WriteSingleRegisters,
         kStart + 1,
         {{kStart, 0}, {kStart + 1, 0}, {kStart + 1, 0}, {kStart + 1, 0}}},
        {"first coil of one per byte",
         0x10,
         WriteCoilPerByte,
         kStart,
         {{kStart, 0},
          {kStart, 0},
          {kStart, 0},
          {kStart + 1, 0},
          {kStart + 2, 0},
          {kStart + 3, 0}}},
        {"first masked coil",
         0x1,
         WriteSingleCoils,
         kStart,
         {{kStart, 0}, {kStart, 0}, {kStart, 0}, {kStart + 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.onWrite(nullptr);
        ctx.link.port.reset();
        Serve(Device(c.areaKind, 2));
        line.onWrite([silent = c.silentAddress](
                         const std::vector<std::uint8_t>& written) -> std::optional<ScriptedReply> {
            if (static_cast<std::uint16_t>(written[4] << 8 | written[5]) == silent)
                return std::nullopt;
            return ScriptedReply{EchoOf(written, 0), 0, 0};
        });
        const std::size_t before = line.writes().size();
        WriteJob job = Job(0, 4);
        job.mask[0] = 0x03;
        job.mask[1] = 0x00;
        EXPECT_FALSE(c.form(ctx.link, Served(), job)) << "a point given up fails the command";
        PointList sent = SentPoints();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(sent, c.sent) << "every point is still sent";
    }
}

TEST_F(SinglePointWriteTest, AddressBaseOneCountsFromOne) {
    DevDataStruct record = Device(0x1, 1);
    record.startAddress = 10;
    record.addressBase = 1;
    Serve(record);
    EchoReplies();
    WriteJob job = Job(0, 1);
    job.mask[0] = 0x08;
    job.data[0] = 0x08;
    EXPECT_TRUE(WriteSingleCoils(ctx.link, Served(), job));
    EXPECT_EQ(SentPoints(), (PointList{{12, 0xFF00}}));
}

TEST_F(SinglePointWriteTest, WriteOnlyDevicePointsGetOneAttempt) {
    Serve(Device(0x40, 2, 2));
    EXPECT_FALSE(WriteSingleRegisters(ctx.link, Served(), Job(0, 4)));
    EXPECT_EQ(line.writes().size(), 2u);
}

}  // namespace
}  // namespace dravensil::writetest
