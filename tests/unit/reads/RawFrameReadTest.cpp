/*
 * Drives ReadRawFrame against a scripted line for the two raw-frame kinds. The request is the
 * addon entry's hex bytes with a CRC appended, and the reply is judged against a length taken from
 * the served count. Each test serves a device through ServeRaw and queues one reply, a silence or
 * a fault on the fixture's line. It then reads the outcome's success flag and prompt, and the
 * record buffer through Data().
 */
#include "reads/RawFrameRead.h"

#include <gtest/gtest.h>

#include "unit/reads/ReadFixture.h"

namespace dravensil::readtest {
namespace {

class RawFrameRead : public ReadFixture {
protected:
    // Serves kDev afresh with the given area kind and count. The hex text is the request the addon
    // entry holds, and a replyTimeout of 100 bounds the wait for a reply.
    void ServeRaw(std::int32_t kind, std::uint16_t count, const char* hex = "01 03 00 00 00 02") {
        auto record = writetest::Device(kind);
        record.count = count;
        record.replyTimeout = 100;
        ServeAddon(record, ParseAddonEntry(kind, hex, 0));
    }
};

TEST_F(RawFrameRead, WithCrcSendsTheCrcAndStoresTheReplyWithoutIt) {
    ServeRaw(kAreaRawFrameCrc, 7);
    // Seven data bytes plus the two CRC bytes that Framed appends make a nine-byte reply, the
    // length the CRC kind expects for count 7.
    const auto reply = Framed({1, 3, 4, 0xA, 0xB, 0xC, 0xD});
    line.replyNext(reply);
    const DialogueOutcome outcome = ReadRawFrame(ctx.link, Served(), Area());
    EXPECT_EQ(Unprefixed(line.lastWrite()), Framed({1, 3, 0, 0, 0, 2}));
    ASSERT_TRUE(outcome.success);
    // Only the first seven bytes reach the data area; the CRC bytes at positions 7 and 8 are not
    // stored.
    EXPECT_EQ(std::vector<std::uint8_t>(Data(), Data() + 7),
              std::vector<std::uint8_t>(reply.begin(), reply.begin() + 7));
}

TEST_F(RawFrameRead, ThresholdsOfTheExpectedLength) {
    // With CRC the expected length is the count plus two. Count 7 expects 9, so a 3-byte reply
    // fails as 3<9, and count 1018 expects 1020. Count 1 expects 3, so {1,3,0} passes the length
    // and fails the CRC. The plain kind expects the count itself, accepts longer replies, and at
    // 1000 takes any length. Silence passes only at 1018 with CRC and 1020 plain.
    struct Case {
        const char* name;
        std::int32_t kind;
        std::uint16_t count;
        std::vector<std::uint8_t> reply;  // empty = silence
        bool success;
        std::string prompt;  // "" = the previous text stays
    } cases[] = {
        {"crc short reply", kAreaRawFrameCrc, 7, {1, 3, 4}, false, "Receive.length(3<9).error"},
        {"crc wrong", kAreaRawFrameCrc, 1, {1, 3, 0}, false, "CRC.Check.error"},
        {"crc silent", kAreaRawFrameCrc, 7, {}, false, ""},
        {"crc 1018 silent is success", kAreaRawFrameCrc, 1018, {}, true, "Communication.Ok"},
        {"crc 1018 with bytes",
         kAreaRawFrameCrc,
         1018,
         {9, 9},
         false,
         "Receive.length(2<1020).error"},
        {"plain exact", kAreaRawFrame, 3, {7, 8, 9, 10}, true, "Communication.Ok"},
        {"plain short", kAreaRawFrame, 5, {7, 8}, false, "Receive.length(2<5).error"},
        {"plain 1000 any length", kAreaRawFrame, 1000, {7, 8}, true, "Communication.Ok"},
        {"plain 1000 silent", kAreaRawFrame, 1000, {}, false, ""},
        {"plain 1020 silent", kAreaRawFrame, 1020, {}, true, "Communication.Ok"},
    };
    // Each case serves the device anew; an empty expected prompt matches an outcome that sets no
    // prompt at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeRaw(c.kind, c.count);
        if (c.reply.empty()) {
            line.silenceNext();
        } else {
            line.replyNext(c.reply);
        }
        const DialogueOutcome outcome = ReadRawFrame(ctx.link, Served(), Area());
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.prompt.value_or(""), c.prompt);
    }
}

TEST_F(RawFrameRead, OpenLengthReplyLongerThanTheDataAreaIsCut) {
    // A count of 1100 still succeeds with a 1028-byte reply. Only what fits the data area is kept,
    // its last byte at index 1023, and the buffer's rangeStart is left as set.
    ServeRaw(kAreaRawFrame, 1100);
    line.replyNext(std::vector<std::uint8_t>(1028, 0x42));
    ctx.table->recordBuffer.rangeStart = 0x1234;
    const DialogueOutcome outcome = ReadRawFrame(ctx.link, Served(), Area());
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(Data()[1023], 0x42);
    EXPECT_EQ(ctx.table->recordBuffer.rangeStart, 0x1234);
}

TEST_F(RawFrameRead, RequestThatPutNothingOnTheLineIsNoSuccess) {
    // Even where silence counts as success, a request that never went out is a failed send.
    struct Case {
        const char* name;
        std::int32_t kind;
        std::uint16_t count;
        const char* prompt;
    } cases[] = {
        {"crc, no reply expected", kAreaRawFrameCrc, 1018, "Send.exception"},
        {"plain, reply optional", kAreaRawFrame, 1020, "Send.Exception"},
        {"plain, reply required", kAreaRawFrame, 3, "Send.Exception"},
    };
    // refuseWrites makes every write report zero bytes, so the request never leaves, even for
    // counts where silence alone would pass.
    line.refuseWrites();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeRaw(c.kind, c.count);
        const DialogueOutcome outcome = ReadRawFrame(ctx.link, Served(), Area());
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.prompt, c.prompt);
    }
}

TEST_F(RawFrameRead, PortFailureGivesTheKindsOwnSpelling) {
    // The CRC kind reports a lower-case "exception" and the plain kind an upper-case one. vanish
    // makes the port's calls fail outright instead of writing nothing.
    for (auto [kind, text] : {std::pair{kAreaRawFrameCrc, "Send.exception"},
                              std::pair{kAreaRawFrame, "Send.Exception"}}) {
        ServeRaw(kind, 3);
        line.vanish();
        const DialogueOutcome outcome = ReadRawFrame(ctx.link, Served(), Area());
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.prompt, text);
    }
}

}  // namespace
}  // namespace dravensil::readtest
