/*
 * Runs ReadSelfType over a self-defined type whose entries each name a station, area, format,
 * start, count and period. The tests check the requests sent, the per-entry result digits in the
 * prompt and where each block lands in the data area. ServeType installs the type on kDev along
 * with a responder that answers every request unless its station is listed in silentStations.
 * Tests that need exact replies drop the responder and queue replies instead. Requests strips the
 * radio prefix from every write so the Modbus fields can be indexed directly.
 */
#include "reads/SelfTypeRead.h"

#include <gtest/gtest.h>

#include "unit/reads/ReadFixture.h"

namespace dravensil::readtest {
namespace {

// Builds an entry marked used; the period defaults to 1.
SelfTypeEntry Entry(std::uint8_t station, std::uint8_t area, std::uint8_t format,
                    std::uint16_t start, std::uint16_t count, std::uint8_t period = 1) {
    SelfTypeEntry e;
    e.entryUsed = 1;
    e.entryStation = station;
    e.entryArea = area;
    e.entryFormat = format;
    e.entryStart = start;
    e.entryCount = count;
    e.entryPeriod = period;
    return e;
}

class SelfTypeRead : public ReadFixture {
protected:
    std::vector<std::uint8_t> silentStations;

    // Re-serves kDev as device kind 0x80 with the given addressBase, then copies the entries into
    // the type's slots in order.
    void ServeType(std::vector<SelfTypeEntry> entries, std::uint16_t addressBase = 0) {
        auto record = writetest::Device(0x80);
        record.addressBase = addressBase;
        ctx.link.port.reset();  // a device served again opens the line anew
        Serve(record);
        auto type = std::make_shared<CKsSelfTypeDoc>();
        type->driverName = "Dravensil";
        for (std::size_t i = 0; i < entries.size(); ++i)
            type->entries[i] = entries[i];
        ctx.dev(kDev).selfType = type;
        // Every station answers with data bytes 0x11, 0x22, ... as many as asked for.
        line.onWrite([this](const std::vector<std::uint8_t>& w) -> std::optional<ScriptedReply> {
            const auto req = Unprefixed(w);
            for (auto s : silentStations)
                if (req[0] == s)
                    return std::nullopt;
            // The quantity is the big-endian pair at request bytes 4 and 5.
            const int quantity = req[4] << 8 | req[5];
            // Functions 1 and 2 pack coils eight to a byte, so 10 coils give (10+7)/8 = 2 bytes.
            // Other functions give two bytes per register, so 2 registers give 4.
            const int bytes = req[1] <= 2 ? (quantity + 7) / 8 : 2 * quantity;
            std::vector<std::uint8_t> reply{req[0], req[1], static_cast<std::uint8_t>(bytes)};
            for (int i = 0; i < bytes; ++i)
                reply.push_back(static_cast<std::uint8_t>(0x11 * (i + 1)));
            return ScriptedReply{Framed(reply), 10, 0};
        });
    }
    std::vector<std::vector<std::uint8_t>> Requests() {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& w : line.writes())
            out.push_back(Unprefixed(w));
        return out;
    }
};

TEST_F(SelfTypeRead, SeveralStationsSucceedWhenOneAnswers) {
    // Station 1 answers both its entries: two registers store 11 22 33 44 and the single register
    // stores 11 22 behind them. Station 2 is silent, so bytes 6 and 7 keep the stored record's
    // 0xEE and its digit is 0. One answering station is still enough for success.
    ServeType({Entry(1, 2, 2, 0, 2), Entry(1, 3, 2, 10, 1), Entry(2, 2, 2, 0, 1)});
    silentStations = {2};
    RecordBuffer stored{};
    std::fill(std::begin(stored.data), std::end(stored.data), 0xEE);
    table.setRecord(dataRecord(kDev), stored);
    const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.prompt, "[110]");
    const std::vector<std::uint8_t> data(Data(), Data() + 8);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0xEE, 0xEE}));
}

TEST_F(SelfTypeRead, OneStationStopsAtTheEntryAfterAFailure) {
    // With the responder removed, the first entry gets a two-byte reply and the second hears
    // silence. On a single station that failure ends the pass, so the prompt holds two digits.
    ServeType({Entry(1, 2, 2, 0, 1), Entry(1, 2, 2, 7, 1), Entry(1, 2, 2, 9, 1)});
    line.onWrite(nullptr);
    line.replyNext(Framed({1, 3, 2, 0xAB, 0xCD}));
    line.silenceNext();
    const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.prompt, "[10]");
    EXPECT_EQ(Requests().size(), 2u);      // the third entry is never asked for
    EXPECT_GE(opener.opens().size(), 2u);  // the silent entry re-opened the port
}

TEST_F(SelfTypeRead, EntryPeriodThreeReadsOnFirstThenEveryThirdVisit) {
    // Prompt index 2 is the second entry's digit; with period 3 that entry reads on visits 0, 3
    // and 6 and reports 0 on the rest.
    ServeType({Entry(1, 2, 2, 0, 1), Entry(2, 2, 2, 5, 1, 3)});
    std::string digits;
    for (int visit = 0; visit < 7; ++visit) {
        const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
        digits += outcome.prompt.value_or("")[2];
    }
    EXPECT_EQ(digits, "1001001");
}

TEST_F(SelfTypeRead, SingleCoilsAndPackedCoilsAddressingAndOffsets) {
    // With addressBase 1, start 1 goes out as address 0 and start 4 as 3. The ten coils come back
    // packed as 0b00000101 and 0b10 and are stored one per byte, low bit first, in Data[0..9]. The
    // second entry asks for 3 × 16 = 48 coils and stores six bytes at 10..15, so the third begins
    // at 16.
    ServeType({Entry(1, 4, 1, 1, 10), Entry(1, 0, 2, 0, 3), Entry(1, 2, 1, 4, 1)}, 1);
    line.onWrite(nullptr);
    line.replyNext(Framed({1, 1, 2, 0b0000'0101, 0b10}));
    line.replyNext(Framed({1, 1, 6, 1, 2, 3, 4, 5, 6}));
    line.replyNext(Framed({1, 3, 2, 0x77, 0x88}));
    const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
    ASSERT_TRUE(outcome.success);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0][3], 0);   // start 1 with addressBase 1
    EXPECT_EQ(requests[0][5], 10);  // ten coils
    EXPECT_EQ(requests[1][5], 48);  // three 16-coil elements
    EXPECT_EQ(requests[2][3], 3);
    const std::vector<std::uint8_t> coils(Data(), Data() + 10);
    EXPECT_EQ(coils, (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Data()[10], 1);
    EXPECT_EQ(Data()[15], 6);
    EXPECT_EQ(Data()[16], 0x77);  // format 1 keeps the first C bytes
    EXPECT_EQ(Data()[17], 0);
}

TEST_F(SelfTypeRead, TypeWithoutUsedEntryFailsAtOnce) {
    // An entry list with nothing used sends no request and fails with an empty digit list.
    ServeType({});
    const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.prompt, "[]");
    EXPECT_TRUE(line.writes().empty());
}

TEST_F(SelfTypeRead, BlockReachingPastTheDataAreaIsNeverRequested) {
    // 100 registers take 200 bytes, and the 420-register block would need 840 more. Only the first
    // entry is sent; the later two both report 0.
    ServeType({Entry(1, 2, 2, 0, 100), Entry(2, 2, 2, 0, 420), Entry(3, 2, 2, 0, 1)});
    const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
    EXPECT_EQ(outcome.prompt, "[100]");
    EXPECT_EQ(Requests().size(), 1u);
}

// Single coils of an entry whose format takes no room: 2000 unpacked coils would run far past
// the data area; they store nothing and the next entry starts at the same offset.
TEST_F(SelfTypeRead, SingleCoilsWithoutRoomStoreNothing) {
    // The 2000-coil entry still reports 1, and the register after it is stored from offset 0.
    ServeType({Entry(1, 4, 0, 0, 2000), Entry(1, 2, 2, 0, 1)});
    const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
    EXPECT_EQ(outcome.prompt, "[11]");
    EXPECT_EQ(Data()[0], 0x11);
    EXPECT_EQ(Data()[1], 0x22);
    EXPECT_EQ(Data()[2], 0);
    EXPECT_EQ(Data()[kDataAreaSize - 1], 0);
}

TEST_F(SelfTypeRead, ReplyShorterThanTheBlockStoresOnlyItsBytes) {
    // Four registers are asked for but the reply carries two data bytes. These fill offsets 0 and
    // 1, and the CRC bytes after them are not stored.
    ServeType({Entry(1, 2, 2, 0, 4)});
    line.onWrite(nullptr);
    line.replyNext(Framed({1, 3, 2, 0xAB, 0xCD}));
    const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(Data()[1], 0xCD);
    EXPECT_EQ(Data()[2], 0);  // not a byte of the CRC
}

TEST_F(SelfTypeRead, SilentSingleStationCostsThreeReopensOnlyWithPeriodZero) {
    // Station 1 is silent and is the only station, so the second entry is never tried and the
    // prompt has one digit. A first entry with period 0 costs three port opens in that pass; with
    // period 1, one.
    for (int p : {0, 1}) {
        SCOPED_TRACE(p);
        const auto period = static_cast<std::uint8_t>(p);
        ServeType({Entry(1, 2, 2, 0, 1, period), Entry(1, 2, 2, 1, 1)});
        silentStations = {1};
        const auto opensBefore = opener.opens().size();
        const DialogueOutcome outcome = ReadSelfType(ctx.link, Served(), *ctx.table, {});
        EXPECT_EQ(outcome.prompt, "[0]");
        EXPECT_EQ(opener.opens().size() - opensBefore, period == 0 ? 3u : 1u);
        silentStations.clear();
    }
}

}  // namespace
}  // namespace dravensil::readtest
