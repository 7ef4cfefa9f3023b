/*
 * Tests the write exchange and its reply check. ReplyCheckTest tries ReplyAcknowledges alone on
 * hand-built replies. The fixture tests run whole exchanges against a scripted line and a virtual
 * clock, and judge them by the writes and purges the line saw, the traffic traces and the time
 * used. Every request goes out behind a two-byte prefix. The timings show the pattern: an
 * unacknowledged attempt waits a 100 ms reply window, then pauses 300 ms, for up to three
 * attempts, while a mode-2 device gets a single attempt and no pause.
 */
#include "writes/WriteExchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "WriteFixture.h"
#include "writes/WriteFrames.h"

namespace dravensil::writetest {
namespace {

using ::testing::ElementsAre;

// Zero-fills an 8-byte reply, copies in up to six head bytes, and puts the CRC of bytes 0..5,
// computed for crcOrder, into bytes 6 and 7 with the high byte first.
std::array<std::uint8_t, kWriteReplySize> Reply(std::vector<std::uint8_t> head,
                                                std::uint8_t crcOrder) {
    std::array<std::uint8_t, kWriteReplySize> reply{};
    std::copy(head.begin(), head.end(), reply.begin());
    const std::uint16_t crc = Crc16(reply.data(), 6, crcOrder);
    reply[6] = static_cast<std::uint8_t>(crc >> 8);
    reply[7] = static_cast<std::uint8_t>(crc & 0xFF);
    return reply;
}

TEST(ReplyCheckTest, OnlyStationFunctionCodeAndCrcDecide) {
    // Block rules accept function 15 or 16 in a reply, and coil rules accept 5 but refuse 16, so
    // the reply function is checked against the rules' list and not against the request.
    const ExchangeRules block{1, kBlockReplyFunctions, PrefixRule::AtFiveBytes, false, 0};
    const ExchangeRules coil{1, kCoilReplyFunctions, PrefixRule::AtEightBytes, false, 0};
    EXPECT_TRUE(ReplyAcknowledges(Reply({1, 16, 0, 0, 0, 1}, 0), block, 0));
    EXPECT_TRUE(ReplyAcknowledges(Reply({1, 15, 0, 0, 0, 1}, 0), block, 0));
    EXPECT_TRUE(ReplyAcknowledges(Reply({1, 16, 9, 9, 9, 9}, 0), block, 0));  // echo ignored
    EXPECT_FALSE(ReplyAcknowledges(Reply({2, 16, 0, 0, 0, 1}, 0), block, 0));
    EXPECT_FALSE(ReplyAcknowledges(Reply({1, 0x90, 2, 0, 0, 0}, 0), block, 0));  // exception
    EXPECT_FALSE(ReplyAcknowledges(Reply({1, 16, 0, 0, 0, 1}, 0), coil, 0));
    EXPECT_TRUE(ReplyAcknowledges(Reply({1, 5, 0, 0, 0xFF, 0}, 0), coil, 0));
    // CRC bytes in the other order: refused unless the device's crcOrder says so.
    EXPECT_FALSE(ReplyAcknowledges(Reply({1, 16, 0, 0, 0, 1}, 2), block, 0));
    // With the expected order also 2, the same reply passes, so the check computes the CRC in the
    // device's order and does not try both orders.
    EXPECT_TRUE(ReplyAcknowledges(Reply({1, 16, 0, 0, 0, 1}, 2), block, 2));
    // A station above 255 is compared in full, so its low byte never matches.
    const ExchangeRules wide{0x0101, kBlockReplyFunctions, PrefixRule::AtFiveBytes, false, 0};
    EXPECT_FALSE(ReplyAcknowledges(Reply({1, 16, 0, 0, 0, 1}, 0), wide, 0));
}

class WriteExchangeTest : public WriteFixture {
protected:
    // Exchanges a 2-register block request (or a single-coil request) of device kDev.
    bool ExchangeBlock(std::uint8_t function = 16, std::uint32_t extraPauseMs = 0) {
        // Seven header bytes, four data bytes and two CRC bytes make a 13-byte request, which the
        // two-byte prefix turns into the 15 sent bytes the traces expect.
        const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
        const std::size_t length =
            BuildBlockRequest(request, ctx.rec(kDev).station, BlockFields{function, 100, 2}, data,
                              ctx.dev(kDev).crcOrder);
        // A mode of 2 sets the flag that the write-only test shows limits the exchange to one
        // attempt with no pause; extraPauseMs is added after each attempt.
        const ExchangeRules rules{ctx.rec(kDev).station, kBlockReplyFunctions,
                                  PrefixRule::AtFiveBytes, ctx.rec(kDev).mode == 2, extraPauseMs};
        return WriteExchange(ctx.link, Served(), std::span(request.data(), length), rules);
    }
    bool ExchangeCoil() {
        // A coil-on write to address 100 with function 5 is an 8-byte request, sent as 10 bytes
        // with the prefix.
        const std::size_t length = BuildSinglePointRequest(
            request, ctx.rec(kDev).station, 5, 100, CoilValueFor(true, ctx.dev(kDev).crcOrder),
            ctx.dev(kDev).crcOrder);
        const ExchangeRules rules{ctx.rec(kDev).station, kCoilReplyFunctions,
                                  PrefixRule::AtEightBytes, ctx.rec(kDev).mode == 2, 0};
        return WriteExchange(ctx.link, Served(), std::span(request.data(), length), rules);
    }
    // Both helpers build into this buffer, and 64 bytes holds either request.
    std::array<std::uint8_t, 64> request{};
};

TEST_F(WriteExchangeTest, EchoedReplyAcknowledgesAtTheFirstAttempt) {
    Serve(Device(0x4));
    EchoReplies();
    EXPECT_TRUE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 1u);
    EXPECT_EQ(line.purgeCount(), 1u);
    // One send of 15 bytes, then the 2-byte prefix and the 8-byte reply are read.
    EXPECT_THAT(Traces(), ElementsAre(Trace{true, 15}, Trace{false, 2}, Trace{false, 8}));
    EXPECT_EQ(clock.elapsedMs(), 0u);
}

TEST_F(WriteExchangeTest, BlockRequestAnsweredWithTheOtherBlockFunctionIsAcknowledged) {
    Serve(Device(0x1));
    line.onWrite([](const std::vector<std::uint8_t>& written) -> std::optional<ScriptedReply> {
        std::vector<std::uint8_t> echo = EchoOf(written, 0);
        // Byte 3 is the function code behind the prefix; after it changes from 15 to 16, the CRC
        // over bytes 2..7 is rewritten so that only the function differs.
        echo[3] = 16;
        const std::uint16_t crc = Crc16(echo.data() + 2, 6, 0);
        echo[8] = static_cast<std::uint8_t>(crc >> 8);
        echo[9] = static_cast<std::uint8_t>(crc & 0xFF);
        return ScriptedReply{echo, 0, 0};
    });
    EXPECT_TRUE(ExchangeBlock(15));
    EXPECT_EQ(line.writes().size(), 1u);
}

TEST_F(WriteExchangeTest, UnansweredRequestIsTriedThreeTimesWithAPauseAfterEach) {
    Serve(Device(0x4));  // replyTimeout 200: 20 checks 5 ms apart
    EXPECT_FALSE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 3u);
    EXPECT_EQ(line.purgeCount(), 3u);
    // Each attempt waits 100 ms of reply checks and then pauses 300 ms, so 3 × 400 = 1200 ms.
    EXPECT_EQ(clock.elapsedMs(), 3u * (100 + 300));
    EXPECT_THAT(Traces(), ElementsAre(Trace{true, 15}, Trace{true, 15}, Trace{true, 15}));
}

TEST_F(WriteExchangeTest, SwappedCrcFailsUnlessTheDeviceSwapsIt) {
    Serve(Device(0x4));
    // The echoes carry their CRC in order 2 while the device uses order 0, so all three attempts
    // are refused.
    EchoReplies(2);
    EXPECT_FALSE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 3u);

    // Requests are now built in order 2 as well, and clearing the script first leaves only the new
    // echo handler.
    ctx.dev(kDev).crcOrder = 2;
    line.onWrite(nullptr);
    EchoReplies(2);
    const std::size_t before = line.writes().size();
    EXPECT_TRUE(ExchangeBlock());
    // The second exchange is acknowledged at its first attempt.
    EXPECT_EQ(line.writes().size(), before + 1);
}

TEST_F(WriteExchangeTest, ExceptionReplyCountsAsNoAcknowledgement) {
    Serve(Device(0x4));
    line.onWrite([](const std::vector<std::uint8_t>&) -> std::optional<ScriptedReply> {
        // Two prefix bytes, station 1, exception function 0x90 and code 2; the CRC covers only the
        // three bytes after the prefix.
        std::vector<std::uint8_t> reply{0x0C, 0x00, 0x01, 0x90, 0x02};
        const std::uint16_t crc = Crc16(reply.data() + 2, 3, 0);
        reply.push_back(static_cast<std::uint8_t>(crc >> 8));
        reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        reply.push_back(0x00);  // a trailing byte makes eight: the reply is read and refused
        return ScriptedReply{reply, 0, 0};
    });
    EXPECT_FALSE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 3u);
}

TEST_F(WriteExchangeTest, SixBytesAfterABlockRequestReadOnlyThePrefix) {
    Serve(Device(0x4));
    line.onWrite([](const std::vector<std::uint8_t>& written) -> std::optional<ScriptedReply> {
        std::vector<std::uint8_t> echo = EchoOf(written, 0);
        echo.resize(6);
        return ScriptedReply{echo, 0, 0};
    });
    EXPECT_FALSE(ExchangeBlock());
    // Under the block prefix rule, six waiting bytes are enough for the prefix to be read but not
    // the rest, so each attempt ends unacknowledged after a 2-byte read.
    EXPECT_THAT(Traces(), ElementsAre(Trace{true, 15}, Trace{false, 2}, Trace{true, 15},
                                      Trace{false, 2}, Trace{true, 15}, Trace{false, 2}));
}

TEST_F(WriteExchangeTest, SixBytesAfterASinglePointRequestReadNothing) {
    Serve(Device(0x10));
    line.onWrite([](const std::vector<std::uint8_t>& written) -> std::optional<ScriptedReply> {
        std::vector<std::uint8_t> echo = EchoOf(written, 0);
        echo.resize(6);
        return ScriptedReply{echo, 0, 0};
    });
    EXPECT_FALSE(ExchangeCoil());
    EXPECT_EQ(line.purgeCount(), 3u);
    // The coil prefix rule needs eight waiting bytes, so six are never read, though the purge
    // before each write still happens.
    EXPECT_THAT(Traces(), ElementsAre(Trace{true, 10}, Trace{true, 10}, Trace{true, 10}));
}

TEST_F(WriteExchangeTest, ReplyCutShortAfterItsPrefixDoesNotHangTheThread) {
    Serve(Device(0x10));
    // Caps each read at 100 ms of virtual time, so a read for more bytes than arrive returns with
    // what came.
    line.setReadBoundMs(100);
    // Eight bytes wait, so the prefix and then eight more are read, but only six follow.
    line.onWrite([](const std::vector<std::uint8_t>& written) -> std::optional<ScriptedReply> {
        std::vector<std::uint8_t> echo = EchoOf(written, 0);
        echo.resize(8);
        return ScriptedReply{echo, 0, 0};
    });
    EXPECT_FALSE(ExchangeCoil());
    EXPECT_THAT(Traces(), ElementsAre(Trace{true, 10}, Trace{false, 2}, Trace{false, 6},
                                      Trace{true, 10}, Trace{false, 2}, Trace{false, 6},
                                      Trace{true, 10}, Trace{false, 2}, Trace{false, 6}));
    // The total stays within three attempts' windows and pauses, so the short read did not block
    // the exchange.
    EXPECT_LE(clock.elapsedMs(), 3u * (100 + 300));
}

TEST_F(WriteExchangeTest, ZeroReplyTimeoutAcknowledgesWithoutReading) {
    DevDataStruct record = Device(0x4);
    record.replyTimeout = 0;
    Serve(record);
    EchoReplies();
    EXPECT_TRUE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 1u);
    EXPECT_THAT(Traces(), ElementsAre(Trace{true, 15}));
    // Ten bytes wait unread: the 2-byte prefix and the 8-byte echo.
    EXPECT_EQ(line.bytesWaiting(), 10);  // the reply stays unread
    EXPECT_EQ(clock.elapsedMs(), 0u);
}

TEST_F(WriteExchangeTest, NothingWrittenIsNeverAcknowledgedEvenWithZeroReplyTimeout) {
    DevDataStruct record = Device(0x4);
    record.replyTimeout = 0;
    Serve(record);
    line.refuseWrites();
    EXPECT_FALSE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 3u);
    // A failed write spends no reply window, only the 300 ms pause, so 3 × 300 = 900 ms, and a
    // zero timeout does not turn it into success.
    EXPECT_EQ(clock.elapsedMs(), 3u * 300);
}

TEST_F(WriteExchangeTest, WriteOnlyDeviceGetsOneAttemptWithoutPause) {
    // The arguments are areaKind, unitSelector and mode, so this device has mode 2.
    Serve(Device(0x4, 2, 2));
    EXPECT_FALSE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 1u);
    // One 100 ms reply window and no pause after it.
    EXPECT_EQ(clock.elapsedMs(), 100u);
}

TEST_F(WriteExchangeTest, ExtraPauseFollowsEveryAttempt) {
    Serve(Device(0x4));
    EXPECT_FALSE(ExchangeBlock(16, 10));
    // 3 × (100 + 10 + 300) = 1230 ms.
    EXPECT_EQ(clock.elapsedMs(), 3u * (100 + 10 + 300));
}

TEST_F(WriteExchangeTest, PortFaultEndsOnlyTheAttemptItHappensIn) {
    Serve(Device(0x4));
    EchoReplies();
    line.failNextCall(2);  // the first look at the queue, after purge and write
    // The faulted first attempt still takes its pause, then the second attempt finds the echo
    // already waiting.
    EXPECT_TRUE(ExchangeBlock());
    EXPECT_EQ(line.writes().size(), 2u);
    // Only the first attempt's 300 ms pause; the second attempt reads at once.
    EXPECT_EQ(clock.elapsedMs(), 300u);
}

TEST_F(WriteExchangeTest, VanishedPortFailsEveryAttempt) {
    Serve(Device(0x4));
    line.vanish();
    EXPECT_FALSE(ExchangeBlock());
    // Each attempt fails without a reply window but still pauses, so 3 × 300 = 900 ms.
    EXPECT_EQ(clock.elapsedMs(), 3u * 300);
}

TEST_F(WriteExchangeTest, StationAboveTwoFiftyFiveIsSentAsItsLowByteButNeverAcknowledged) {
    DevDataStruct record = Device(0x4);
    record.station = 0x0101;
    Serve(record);
    EchoReplies();
    EXPECT_FALSE(ExchangeBlock());
    ASSERT_EQ(line.writes().size(), 3u);
    // Byte 2, after the prefix, is the station: 0x0101 goes out as 0x01, yet the reply check
    // compares all 16 bits.
    EXPECT_EQ(line.writes()[0][2], 0x01);
}

}  // namespace
}  // namespace dravensil::writetest
