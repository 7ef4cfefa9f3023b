/*
 * Tests ReadAddressList against a scripted line. The fixture serves an address list entry; each
 * test scripts the device's reply, runs one read and checks the written request, the stored data
 * and the outcome's prompt. A request carries station 1, function 0x64, a byte count, 0x04, a
 * sequence number and each address as two big-endian bytes. The reply's values land at the start
 * of the data area. A failed read must leave the data area untouched, which the tests check by
 * filling it with 0x5A first.
 */
#include "reads/AddressListRead.h"

#include <gtest/gtest.h>

#include "unit/reads/ReadFixture.h"

namespace dravensil::readtest {
namespace {

class AddressListRead : public ReadFixture {
protected:
    // "20-21" includes both ends, so the list is 10, 20 and 21.
    void SetUp() override {
        ServeAddon(writetest::Device(kAreaAddressList),
                   ParseAddonEntry(kAreaAddressList, "10;20-21;", 0));
    }
};

TEST_F(AddressListRead, RequestNamesEveryAddressAndTheReplyValuesAreStored) {
    // The read succeeds although the reply's fifth byte 0x99 differs from the request's sequence
    // 0. Only the six value bytes after it are stored.
    line.replyNext(Framed({1, 0x64, 8, 0x04, 0x99, 0, 1, 0, 2, 0, 3}));
    const DialogueOutcome outcome = ReadAddressList(ctx.link, Served(), Area());
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.prompt, "Communication.Ok");
    const auto request = Unprefixed(line.lastWrite());
    // Byte count 8 is 0x04 plus the sequence byte plus three addresses of two bytes each.
    EXPECT_EQ(request, Framed({1, 0x64, 8, 0x04, 0, 0, 10, 0, 20, 0, 21}));
    const std::vector<std::uint8_t> data(Data(), Data() + 6);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 1, 0, 2, 0, 3}));
}

// Each read takes the next sequence number whether or not it succeeds, and 255 is followed by 0.
TEST_F(AddressListRead, SequenceNumberWrapsAfter255) {
    std::vector<int> sequences;
    for (int i = 0; i < 258; ++i) {
        ReadAddressList(ctx.link, Served(), Area());
        sequences.push_back(Unprefixed(line.lastWrite())[4]);
    }
    EXPECT_EQ(sequences[0], 0);
    EXPECT_EQ(sequences[255], 255);
    EXPECT_EQ(sequences[256], 0);
}

// 100 addresses take 200 bytes; adding 0x04 and the sequence gives a byte count of 202. With 3
// header bytes and 2 CRC bytes the frame is 207 bytes.
TEST_F(AddressListRead, HundredAddressesMakeA207ByteRequest) {
    std::string value;
    for (int a = 0; a < 100; ++a)
        value += std::to_string(a) + ";";
    // Replaces the device's parsed address list directly, instead of the entry served in SetUp.
    ctx.dev(kDev).addonInfo =
        std::make_shared<AddonInfo>(*ParseAddonEntry(kAreaAddressList, value, 0).info);
    ReadAddressList(ctx.link, Served(), Area());
    const auto request = Unprefixed(line.lastWrite());
    EXPECT_EQ(request.size(), 207u);
    EXPECT_EQ(request[2], 202);
}

// The expected header is [01][64][08], and a header error prints the received three bytes before
// "<>". A count of 0 fails there, while the CRC case shows that a count of 2 passes the header. In
// the short case only 3 bytes follow the header, against the 10 that count 8 plus 2 CRC bytes
// need.
TEST_F(AddressListRead, FailureTexts) {
    const auto good = Framed({1, 0x64, 8, 0x04, 0x99, 0, 1, 0, 2, 0, 3});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reply;
        std::string prompt;
        int readsBeforeFailure = -1;  // the port fails after this many reads; -1: never
    } cases[] = {
        {"silent", {}, "No.response"},
        {"wrong station", Framed({2, 0x64, 2, 4, 0}),
         "Data.Header.error.[02][64][02]<>[01][64][08]"},
        {"zero count", Framed({1, 0x64, 0}), "Data.Header.error.[01][64][00]<>[01][64][08]"},
        {"short", {1, 0x64, 8, 4, 0, 0}, "Receive.timeout.length(3<10)"},
        {"crc", {1, 0x64, 2, 4, 0, 0x12, 0x34}, "CRC.Check.error"},
        // A failed port stays failed: these come last.
        {"port fails after the header", good, "Receive.Exception", 1},
        {"port fails before the header", good, "No.response", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling with 0x5A lets the last check show that no failing case stored a byte.
        std::fill(std::begin(ctx.table->recordBuffer.data), std::end(ctx.table->recordBuffer.data),
                  0x5A);
        if (c.reply.empty()) {
            line.silenceNext();
        } else {
            line.replyNext(c.reply);
        }
        // 0 makes the port fail before the header is read, which gives "No.response". 1 lets the
        // header through and fails the next read, which gives "Receive.Exception".
        if (c.readsBeforeFailure == 0)
            line.vanish();
        else if (c.readsBeforeFailure > 0)
            line.vanishAfterReads(static_cast<std::size_t>(c.readsBeforeFailure));
        const DialogueOutcome outcome = ReadAddressList(ctx.link, Served(), Area());
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.prompt, c.prompt);
        EXPECT_EQ(Data()[0], 0x5A);
    }
}

// Counts 1 and 2 both succeed yet leave the 0x5A marker in place. The frame for count 2 carries
// one more byte after 0x04.
TEST_F(AddressListRead, CountsOfOneAndTwoPassAndStoreNothing) {
    for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}}) {
        std::vector<std::uint8_t> reply{1, 0x64, n, 4};
        if (n == 2)
            reply.push_back(0);
        ctx.table->recordBuffer.data[0] = 0x5A;
        line.replyNext(Framed(reply));
        const DialogueOutcome outcome = ReadAddressList(ctx.link, Served(), Area());
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(Data()[0], 0x5A);
    }
}

}  // namespace
}  // namespace dravensil::readtest
