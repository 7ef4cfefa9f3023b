#include "writes/WriteCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "WriteFixture.h"
#include "devtable/RecordRoles.h"

namespace dravensil::writetest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A table call in short: Get or Set of a record number.
struct Call {
    bool set;
    std::uint16_t record;
    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* os) {
    *os << (call.set ? "Set " : "Get ") << call.record;
}

class WriteCommandTest : public WriteFixture {
protected:
    WriteFlags Run() {
        mutex->onEvent([this](const FakeMutexState::Event& event) {
            const bool wait = event.kind == FakeMutexState::Event::Kind::Wait;
            (wait ? callsAtWait : callsAtRelease) = table.calls().size();
        });
        return WriteCommand(ctx.link, Served(), *ctx.table, *ctx.dbMutex);
    }

    std::vector<Call> Calls() const {
        std::vector<Call> calls;
        for (const auto& c : table.calls())
            calls.push_back({c.kind == TableCall::Kind::Set, c.recordNumber});
        return calls;
    }

    // The acknowledgements stored, in order.
    std::vector<TableCall> Acks() const { return table.stores(writeRequestRecord(kDev)); }

    std::size_t callsAtWait = 0;
    std::size_t callsAtRelease = 0;
};

const std::uint16_t kRequestRec = writeRequestRecord(kDev);
const std::uint16_t kMaskRec = writeMaskRecord(kDev);
const std::uint16_t kDataRec = dataRecord(kDev);

TEST_F(WriteCommandTest, RequestIsAcknowledgedUnderTheMutexThenSent) {
    Serve(Device(0x4));
    EchoReplies();
    Request(0, 3, {0x11, 0x22, 0x33, 0x44});
    table.clearCalls();

    const WriteFlags flags = Run();

    EXPECT_TRUE(flags.writeTaken);
    EXPECT_TRUE(flags.writeAcked);
    // The values are loaded before the acknowledgement, in the same hold of the mutex.
    EXPECT_THAT(Calls(), ElementsAre(Call{false, kRequestRec}, Call{false, kDataRec},
                                     Call{true, kRequestRec}));
    EXPECT_EQ(callsAtWait, 0u);
    EXPECT_EQ(callsAtRelease, 3u);
    EXPECT_EQ(mutex->releases(), 1);
    const TableCall ack = Acks().at(0);
    EXPECT_EQ(ack.buffer.status, 0);
    EXPECT_EQ(ack.buffer.rangeStart, 0);
    EXPECT_EQ(ack.buffer.rangeEnd, 3);
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].function, 16);
    EXPECT_EQ(sent[0].address, kStart);
    EXPECT_EQ(sent[0].quantityOrValue, 2);
    EXPECT_THAT(sent[0].data, ElementsAre(0x11, 0x22, 0x33, 0x44));
    EXPECT_TRUE(flags.requestSeen);                    // read at the next visit
    EXPECT_EQ(ctx.table->recordBuffer.data[0], 0x11);  // left for the write result record
}

TEST_F(WriteCommandTest, FailedLoadAcknowledgesNothingAndSendsNothing) {
    struct Case {
        const char* what;
        DevDataStruct device;
        std::uint16_t start, end;
        std::uint16_t failing;  // the record whose load fails
        bool storeFails;        // the acknowledgement's store fails instead
    };
    const std::vector<Case> cases = {
        {"data record of a request", Device(0x4), 0, 3, kDataRec, false},
        {"data record of a write-only device", Device(0x4, 2, 2), 0, 0, kDataRec, false},
        {"write mask of a coil request", Device(0x1, 1), 2, 2, kMaskRec, false},
        {"acknowledgement not kept", Device(0x4), 0, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.link.port.reset();  // Serve opens the line anew
        Serve(c.device);
        EchoReplies();
        Request(c.start, c.end, {0x11, 0x22, 0x33, 0x44}, {0, 0, 0xFF});
        RecordBuffer summary{};
        flagSummary(summary, kDev);
        table.setRecord(kWriteSummaryRecord, summary);
        if (c.storeFails)
            table.setStoresFail(true);
        else
            table.setLoadFails(c.failing, true);
        table.clearCalls();
        const std::size_t writesBefore = line.writes().size();

        const WriteFlags flags = Run();

        EXPECT_TRUE(flags.writeTaken);  // reported as a failed write
        EXPECT_FALSE(flags.writeAcked);
        EXPECT_EQ(line.writes().size(), writesBefore) << "no zeros go out as values";
        EXPECT_EQ(mutex->releases(), 1);
        if (!c.storeFails) {
            EXPECT_TRUE(Acks().empty());
        }
        EXPECT_EQ(table.record(kRequestRec).request, 1) << "the request stays for a later command";
        EXPECT_EQ(table.record(kWriteSummaryRecord).data[kDev], 1);
        table.setLoadFails(c.failing, false);
        table.setStoresFail(false);
    }
}

TEST_F(WriteCommandTest, AcknowledgementIsStoredAlsoWhenTheDeviceNeverAnswers) {
    Serve(Device(0x4));
    Request(0, 1);
    const WriteFlags flags = Run();
    EXPECT_TRUE(flags.writeTaken);
    EXPECT_FALSE(flags.writeAcked);
    EXPECT_EQ(Acks().size(), 1u);
    EXPECT_EQ(line.writes().size(), 3u);
}

struct MaskCase {
    const char* name;
    std::uint8_t mask;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> requests;  // function, address
};

class CoilMaskTest : public WriteCommandTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(CoilMaskTest, OneByteCoilRequestFollowsItsMask) {
    Serve(Device(0x1, 1));
    EchoReplies();
    Request(2, 2, {0, 0, 0x04}, {0, 0, GetParam().mask});
    const WriteFlags flags = Run();
    EXPECT_TRUE(flags.writeAcked);
    std::vector<std::pair<std::uint8_t, std::uint16_t>> requests;
    for (const auto& r : SentRequests())
        requests.emplace_back(r.function, r.address);
    EXPECT_THAT(requests, ElementsAreArray(GetParam().requests));
    EXPECT_THAT(Calls(), ::testing::Contains(Call{false, kMaskRec}));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, CoilMaskTest,
    ::testing::Values(MaskCase{"AllCoils", 0xFF, {{15, kStart + 16}}},
                      MaskCase{"TwoCoils", 0x05, {{5, kStart + 16}, {5, kStart + 18}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WriteCommandTest, MaskedCoilsGetTheirOwnValues) {
    Serve(Device(0x1, 1));
    EchoReplies();
    Request(2, 2, {0, 0, 0x04}, {0, 0, 0x05});
    Run();
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].quantityOrValue, 0x0000);  // bit 0 clear
    EXPECT_EQ(sent[1].quantityOrValue, 0xFF00);  // bit 2 set
}

TEST_F(WriteCommandTest, MaskAcknowledgementStoresTheRequestRecordNotTheMask) {
    Serve(Device(0x1, 1));
    EchoReplies();
    Request(2, 3, {}, {0, 0, 0x01, 0x01});
    Run();
    const TableCall ack = Acks().at(0);
    EXPECT_EQ(ack.buffer.rangeStart, 2);
    EXPECT_EQ(ack.buffer.rangeEnd, 3);
    EXPECT_EQ(ack.buffer.data[2], 0);  // the mask bytes stay out of the request record
}

TEST_F(WriteCommandTest, CoilRequestOfThreeBytesNeverReadsTheMask) {
    Serve(Device(0x1, 1));
    EchoReplies();
    Request(0, 2, {1, 2, 3}, {1, 1, 1});
    Run();
    EXPECT_THAT(Calls(), ::testing::Not(::testing::Contains(Call{false, kMaskRec})));
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].function, 15);
    EXPECT_EQ(sent[0].quantityOrValue, 24);
}

TEST_F(WriteCommandTest, MaskIsJudgedOnTheNamedBytesBeforeTheAlignment) {
    Serve(Device(0x1, 2));
    EchoReplies();
    // Byte 3 is named; the alignment widens to bytes 2..3, whose mask says all coils.
    Request(3, 3, {}, {0, 0, 0xFF, 0x01});
    Run();
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 9u);
    for (const auto& r : sent)
        EXPECT_EQ(r.function, 5);
    EXPECT_EQ(sent[8].address, kStart + 24);
}

struct RangeCase {
    const char* name;
    std::int32_t areaKind;
    std::uint8_t unitSelector;
    std::uint16_t start, end;
    std::uint16_t address, quantity;
    std::uint8_t firstByte, bytes;  // data bytes sent
};

class AlignedBlockTest : public WriteCommandTest,
                         public ::testing::WithParamInterface<RangeCase> {};

TEST_P(AlignedBlockTest, SendsTheAlignedRangeAtItsAddress) {
    const RangeCase& c = GetParam();
    Serve(Device(c.areaKind, c.unitSelector));
    EchoReplies();
    std::vector<std::uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0xA0 + i);
    Request(c.start, c.end, data);
    EXPECT_TRUE(Run().writeAcked);
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].function, 16);
    EXPECT_EQ(sent[0].address, c.address);
    EXPECT_EQ(sent[0].quantityOrValue, c.quantity);
    EXPECT_THAT(sent[0].data,
                ElementsAreArray(data.begin() + c.firstByte, data.begin() + c.firstByte + c.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AlignedBlockTest,
    ::testing::Values(RangeCase{"TwoByteUnits", 0x4, 2, 3, 4, kStart + 1, 2, 2, 4},
                      RangeCase{"FourByteUnits", 0x800000, 3, 5, 6, kStart + 1, 1, 4, 4},
                      RangeCase{"FourByteRegisters", 0x800000, 3, 8, 15, kStart + 2, 2, 8, 8},
                      RangeCase{"OneByteRegisters", 0x40000, 1, 10, 13, kStart + 10, 4, 10, 4},
                      RangeCase{"UnalignedBytes", 0x4, 1, 1, 3, kStart, 1, 1, 3}),
    [](const auto& test) { return std::string(test.param.name); });

struct FormCase {
    const char* name;
    std::int32_t areaKind;
    std::uint8_t function;
};

class FormDispatchTest : public WriteCommandTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormDispatchTest, AreaKindChoosesTheRequestForm) {
    Serve(Device(GetParam().areaKind, 2));
    EchoReplies();
    Request(0, 1, {}, {0xFF, 0xFF});
    EXPECT_TRUE(Run().writeAcked);
    const auto sent = SentRequests();
    ASSERT_FALSE(sent.empty());
    for (const auto& r : sent)
        EXPECT_EQ(r.function, GetParam().function);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FormDispatchTest,
                         ::testing::Values(FormCase{"Coils", 0x1, 15},
                                           FormCase{"Registers", 0x4, 16},
                                           FormCase{"InputRegisterArea", 0x800, 16},
                                           FormCase{"CoilPerByte", 0x10, 5},
                                           FormCase{"SingleRegisters", 0x40, 6}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WriteCommandTest, KindWithoutAWriteFormIsAcknowledgedButNotSent) {
    for (const std::int32_t kind : {0x2, 0x8, 0x80000}) {
        SCOPED_TRACE(kind);
        ctx.devices.clear();
        table.clearCalls();
        line.onWrite(nullptr);
        ctx.link.port.reset();
        Serve(Device(kind));
        Request(0, 1);
        const WriteFlags flags = Run();
        EXPECT_TRUE(flags.writeTaken);
        EXPECT_FALSE(flags.writeAcked);
        EXPECT_EQ(Acks().size(), 1u);
        EXPECT_TRUE(line.writes().empty());
    }
}

TEST_F(WriteCommandTest, WriteOnlyDeviceWritesItsWholeAreaWithOneAttempt) {
    DevDataStruct record = Device(0x4, 2, 2);
    record.count = 10;
    Serve(record);
    std::vector<std::uint8_t> data(20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i + 1);
    Request(0, 0, data);
    RecordBuffer request{};
    request.rangeStart = 5;  // what the host keeps there is stored back as it is
    table.setRecord(kRequestRec, request);
    ctx.table->recordBuffer.data[0] = 0xEE;  // left by an earlier call

    const WriteFlags flags = Run();

    EXPECT_TRUE(flags.writeTaken);
    EXPECT_FALSE(flags.writeAcked);  // nobody answers, and there is no retry
    ASSERT_EQ(line.writes().size(), 1u);
    const auto sent = SentRequests();
    EXPECT_EQ(sent[0].quantityOrValue, 10);
    EXPECT_THAT(sent[0].data, ElementsAreArray(data));
    const TableCall ack = Acks().at(0);
    EXPECT_EQ(ack.buffer.rangeStart, 5);
    EXPECT_EQ(ack.buffer.data[0], 0);
    EXPECT_FALSE(flags.requestSeen);
}

TEST_F(WriteCommandTest, ModeThreeDeviceWithoutARequestDoesNothing) {
    Serve(Device(0x4, 2, 3));
    EchoReplies();
    table.clearCalls();
    const WriteFlags flags = Run();
    EXPECT_FALSE(flags.writeTaken);
    EXPECT_THAT(Calls(), ElementsAre(Call{false, kRequestRec}));
    EXPECT_TRUE(line.writes().empty());
    EXPECT_FALSE(flags.requestSeen);
    EXPECT_EQ(mutex->releases(), 1);
}

TEST_F(WriteCommandTest, RangeEndingOneByteBeforeItsStartIsNeverTaken) {
    Serve(Device(0x4));
    EchoReplies();
    Request(5, 4);
    table.clearCalls();
    const WriteFlags flags = Run();
    EXPECT_FALSE(flags.writeTaken);
    EXPECT_TRUE(Acks().empty());
    EXPECT_TRUE(line.writes().empty());
    EXPECT_TRUE(flags.requestSeen);
}

struct RefusedCase {
    const char* name;
    std::int32_t areaKind;
    std::uint8_t unitSelector;
    std::uint16_t start, end;
};

class RefusedRangeTest : public WriteCommandTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRangeTest, IsAcknowledgedAsAFailedWriteWithoutSending) {
    const RefusedCase& c = GetParam();
    Serve(Device(c.areaKind, c.unitSelector));
    EchoReplies();
    Request(c.start, c.end);
    const WriteFlags flags = Run();
    EXPECT_TRUE(flags.writeTaken);
    EXPECT_FALSE(flags.writeAcked);
    EXPECT_EQ(Acks().size(), 1u);
    EXPECT_TRUE(line.writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Ranges, RefusedRangeTest,
                         ::testing::Values(RefusedCase{"PastTheDataArea", 0x4, 2, 1000, 1030},
                                           RefusedCase{"StartOutside", 0x4, 2, 2000, 2001},
                                           RefusedCase{"EndFarBelowStart", 0x4, 2, 10, 2},
                                           RefusedCase{"CoilEndBelowStart", 0x1, 1, 3, 1},
                                           RefusedCase{"LastRegisterPastTheEnd", 0x40, 1, 1023,
                                                       1023}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WriteCommandTest, WriteOnlyAreaThatCannotBeSentIsRefused) {
    struct Case {
        std::uint16_t count;
        std::uint8_t unitSelector;
        bool taken;
    };
    for (const Case c : {Case{0, 2, false}, Case{600, 2, true}, Case{10, 0, true}}) {
        SCOPED_TRACE(c.count);
        ctx.devices.clear();
        ctx.link.port.reset();
        DevDataStruct record = Device(0x4, c.unitSelector, 2);
        record.count = c.count;
        Serve(record);
        const std::size_t acks = Acks().size();
        const WriteFlags flags = Run();
        EXPECT_EQ(flags.writeTaken, c.taken);
        EXPECT_FALSE(flags.writeAcked);
        EXPECT_EQ(Acks().size(), acks + (c.taken ? 1 : 0));
        EXPECT_TRUE(line.writes().empty());
    }
}

TEST_F(WriteCommandTest, MutexNotObtainedLeavesTheTableAlone) {
    Serve(Device(0x4));
    Request(0, 1);
    mutex->answerAlways(WaitResult::Timeout);
    table.clearCalls();
    const WriteFlags flags = Run();
    EXPECT_FALSE(flags.writeTaken);
    EXPECT_TRUE(table.calls().empty());
    EXPECT_EQ(mutex->releases(), 0);
    EXPECT_TRUE(line.writes().empty());
}

TEST_F(WriteCommandTest, ClosedPortTakesTheRequestButSendsNothing) {
    Serve(Device(0x4));
    Request(0, 1);
    ctx.link.port.reset();
    const WriteFlags flags = Run();
    EXPECT_TRUE(flags.writeTaken);
    EXPECT_FALSE(flags.writeAcked);
    EXPECT_EQ(Acks().size(), 1u);
    EXPECT_TRUE(line.writes().empty());
}

TEST_F(WriteCommandTest, DeviceThatCannotBeWrittenIsNotTaken) {
    Serve(Device(0x4));
    Request(0, 1);
    const auto check = [this](const char* what) {
        SCOPED_TRACE(what);
        table.clearCalls();
        const WriteFlags flags = Run();
        EXPECT_FALSE(flags.writeTaken);
        EXPECT_TRUE(table.calls().empty());
        EXPECT_TRUE(mutex->waits().empty());
    };
    DevPollState& dev = ctx.dev(kDev);
    dev.record->enabled = 0;
    check("disabled");
    dev.record->enabled = 1;
    dev.failCount = 1;
    check("offline");
    dev.failCount = 0;
    dev.record->mode = 0;
    check("read only");
}

}  // namespace
}  // namespace dravensil::writetest
