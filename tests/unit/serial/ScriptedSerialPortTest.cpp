// The scripted line that engine tests build on: arrival times, reply order, faults and the
// opener's exclusive opens.
#include "fakes/ScriptedSerialPort.h"
#include "fakes/VirtualClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravensil {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ScriptedSerialPortTest : public ::testing::Test {
protected:
    // Returns what write returns: the byte count, 0 when refused, -1 once the port has vanished.
    int writeRequest() {
        const Bytes request = {0x00, 0x00, 0x01, 0x03};
        return port.write(request.data(), request.size());
    }

    VirtualClock clock;
    ScriptedSerialPort port{clock};
};

TEST_F(ScriptedSerialPortTest, ReplyBytesArriveAtTheirVirtualTimes) {
    port.replyNext({1, 2, 3}, 20, 5);  // at 20, 25 and 30 ms after the write
    // The clock moves before the write, so reply times are shown to count from the write rather
    // than from zero.
    clock.advanceMs(100);
    writeRequest();
    EXPECT_EQ(port.bytesWaiting(), 0);
    clock.advanceMs(20);
    EXPECT_EQ(port.bytesWaiting(), 1);
    clock.advanceMs(10);
    EXPECT_EQ(port.bytesWaiting(), 3);
    Bytes got(3);
    EXPECT_EQ(port.read(got.data(), 3), 3);
    EXPECT_EQ(got, (Bytes{1, 2, 3}));
    EXPECT_EQ(port.bytesWaiting(), 0);
}

TEST_F(ScriptedSerialPortTest, ReadWaitsForLateBytesOnlyWithinItsBound) {
    port.replyNext({1, 2, 3, 4}, 0, 40);  // at 0, 40, 80 and 120 ms
    writeRequest();
    Bytes got(4);
    // The first read returns at 40 ms, when its second byte arrives.
    EXPECT_EQ(port.read(got.data(), 2), 2);
    EXPECT_EQ(clock.elapsedMs(), 40U);
    EXPECT_EQ(port.read(got.data(), 2), 2);  // the last byte comes 80 ms into this read
    EXPECT_EQ(clock.elapsedMs(), 120U);

    // With a 30 ms bound, the byte due 50 ms after the write never arrives within the read. The
    // read returns 0 after exactly 30 ms, taking the clock from 120 to 150.
    port.setReadBoundMs(30);
    port.replyNext({9}, 50);
    writeRequest();
    EXPECT_EQ(port.read(got.data(), 1), 0);
    EXPECT_EQ(clock.elapsedMs(), 150U);
}

TEST_F(ScriptedSerialPortTest, QueuedRepliesAnswerWritesInOrderThenTheResponder) {
    // Scripted replies are used one per write in queued order: one byte, silence, then a reply cut
    // to its first two bytes. After that the responder answers with the written length, 4.
    port.replyNext({0xA1});
    port.silenceNext();
    port.shortReplyNext({0xB1, 0xB2, 0xB3}, 2);
    port.onWrite([](const Bytes& written) {
        return ScriptedReply{Bytes{static_cast<std::uint8_t>(written.size())}, 0, 0};
    });
    Bytes got(8);
    for (const auto& expected : {Bytes{0xA1}, Bytes{}, Bytes{0xB1, 0xB2}, Bytes{4}}) {
        writeRequest();
        ASSERT_EQ(port.bytesWaiting(), static_cast<int>(expected.size()));
        port.read(got.data(), expected.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
    }
    EXPECT_EQ(port.writes().size(), 4U);
}

TEST_F(ScriptedSerialPortTest, PurgeDropsArrivedBytesButNotThoseStillOnTheirWay) {
    // arrive puts bytes on the line without any write, either at once or after a delay.
    port.arrive({1, 2});
    port.arrive({3}, 10);
    EXPECT_TRUE(port.purge());
    EXPECT_EQ(port.bytesWaiting(), 0);
    EXPECT_EQ(port.bytesScheduled(), 1U);
    clock.advanceMs(10);
    EXPECT_EQ(port.bytesWaiting(), 1);
    EXPECT_EQ(port.purgeCount(), 1U);
}

TEST_F(ScriptedSerialPortTest, FaultsEachInOneCall) {
    // A refused write returns 0 and leaves the queued reply for the next write that gets through.
    // garbageNext queues behind that reply, so the second write adds the seven noise bytes.
    port.replyNext({1});
    port.refuseWrites();
    EXPECT_EQ(writeRequest(), 0);
    EXPECT_EQ(port.bytesWaiting(), 0) << "a refused write reaches no device";
    port.refuseWrites(false);

    port.garbageNext(7);
    EXPECT_EQ(writeRequest(), 4);
    EXPECT_EQ(port.bytesWaiting(), 1) << "the reply waited for a write that got through";
    writeRequest();
    EXPECT_EQ(port.bytesWaiting(), 8) << "then seven bytes of noise";

    // failNextCall(1) lets one more call succeed and fails the one after it; later calls succeed
    // again.
    port.failNextCall(1);
    EXPECT_EQ(port.bytesWaiting(), 8);
    EXPECT_FALSE(port.purge()) << "the second call from then on fails";
    EXPECT_TRUE(port.purge());

    // After vanish, every call returns -1.
    port.vanish();
    EXPECT_EQ(port.bytesWaiting(), -1);
    Bytes got(1);
    EXPECT_EQ(port.read(got.data(), 1), -1);
    EXPECT_EQ(writeRequest(), -1);
}

// Opens are recorded with their codes: an unknown path gives 2, a held port 5, and scripted
// failures give 31 for the two attempts asked. Closing drops arrived bytes, and openCount counts
// only successful opens.
TEST(ScriptedSerialOpener, OpensAreExclusiveRecordedAndScriptableToFail) {
    VirtualClock clock;
    ScriptedSerialOpener opener(clock);
    int error = 0;
    EXPECT_EQ(opener.open("\\\\.\\COM1", error), nullptr);
    EXPECT_EQ(error, 2);

    ScriptedSerialPort& line = opener.port("\\\\.\\COM1");
    line.arrive({5, 6});
    auto first = opener.open("\\\\.\\COM1", error);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(line.isOpen());
    EXPECT_EQ(first->bytesWaiting(), 2);
    EXPECT_EQ(opener.open("\\\\.\\COM1", error), nullptr);
    EXPECT_EQ(error, 5);
    first.reset();
    EXPECT_FALSE(line.isOpen());

    opener.failOpens("\\\\.\\COM1", 31, 2);
    EXPECT_EQ(opener.open("\\\\.\\COM1", error), nullptr);
    EXPECT_EQ(opener.open("\\\\.\\COM1", error), nullptr);
    EXPECT_EQ(error, 31);
    auto again = opener.open("\\\\.\\COM1", error);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->bytesWaiting(), 0) << "closing dropped what had arrived";
    EXPECT_EQ(line.openCount(), 2);

    const auto opens = opener.opens();
    // Six opens: the unknown path, the first success, the held retry, two scripted failures and
    // the final success.
    ASSERT_EQ(opens.size(), 6U);
    EXPECT_EQ(opens[2].errorCode, 5);
    EXPECT_EQ(opens[5].errorCode, 0);
}

}  // namespace
}  // namespace dravensil
