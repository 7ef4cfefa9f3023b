#include "writes/SelfTypeWrite.h"

#include <gtest/gtest.h>

#include "unit/writes/WriteFixture.h"

namespace dravensil::writetest {
namespace {

SelfTypeEntry Entry(std::uint8_t area, std::uint8_t format, std::uint16_t start,
                    std::uint16_t count, std::uint8_t writeCode = 0, std::uint8_t station = 1) {
    SelfTypeEntry e;
    e.entryUsed = 1;
    e.entryStation = station;
    e.entryArea = area;
    e.entryFormat = format;
    e.entryStart = start;
    e.entryCount = count;
    e.entryWriteCode = writeCode;
    return e;
}

class SelfTypeWrite : public WriteFixture {
protected:
    void ServeType(std::vector<SelfTypeEntry> entries, std::uint8_t crcOrder = 0) {
        Serve(Device(0x80), crcOrder, 5);
        auto type = std::make_shared<CKsSelfTypeDoc>();
        for (std::size_t i = 0; i < entries.size(); ++i)
            type->entries[i] = entries[i];
        ctx.dev(kDev).selfType = type;
        // Self-defined devices answer without the radio prefix: the 8-byte echo alone.
        line.onWrite(
            [crcOrder](const std::vector<std::uint8_t>& w) -> std::optional<ScriptedReply> {
                auto echo = EchoOf(w, crcOrder);
                return ScriptedReply{std::vector<std::uint8_t>(echo.begin() + 2, echo.end()), 5, 0};
            });
        for (int i = 0; i < 64; ++i)
            job.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    bool Write(std::uint16_t start, std::uint16_t end) {
        job.range = RequestedRange(start, end);
        return WriteSelfType(ctx.link, Served(), job);
    }
    WriteJob job;
};

TEST_F(SelfTypeWrite, TouchingTheEndOfABlockEntryWritesItWholeBeforeTheCoils) {
    ServeType({Entry(2, 2, 200, 16), Entry(4, 1, 50, 8)});
    EXPECT_TRUE(Write(32, 33));
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].function, 16);
    EXPECT_EQ(sent[0].address, 200);
    EXPECT_EQ(sent[0].quantityOrValue, 16);
    EXPECT_EQ(sent[0].data.size(), 32u);
    EXPECT_EQ(sent[1].function, 5);
    EXPECT_EQ(sent[1].address, 50);
    EXPECT_EQ(sent[1].quantityOrValue, 0xFF00);  // data byte 32 is not zero
    EXPECT_EQ(sent[2].address, 51);
}

TEST_F(SelfTypeWrite, BlockEntryGoesOutWholeForOneRegister) {
    ServeType({Entry(2, 2, 0, 10)});
    Write(4, 5);
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 20u);
}

TEST_F(SelfTypeWrite, RangeAroundAnEntryWithoutTouchingItsBoundsPassesItOver) {
    // Blocks at 0 (tested 0..2), 2 (tested 2..4) and 4 (tested 4..24); the range 1..20 touches
    // the first and the last only.
    ServeType({Entry(2, 2, 10, 1), Entry(2, 2, 77, 1), Entry(2, 2, 30, 10)});
    Write(1, 20);
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address, 10);
    EXPECT_EQ(sent[1].address, 30);
}

TEST_F(SelfTypeWrite, WriteCodeThreeUntouchedCostsOnePauseAndSendsNothing) {
    ServeType({Entry(2, 2, 0, 2), Entry(1, 1, 0, 4, 3)});
    const auto before = clock.elapsedMs();
    EXPECT_FALSE(Write(100, 101));
    EXPECT_TRUE(line.writes().empty());
    EXPECT_EQ(clock.elapsedMs() - before, 5u);
}

TEST_F(SelfTypeWrite, WriteCodeTwoSendsEachRequestOnce) {
    ServeType({Entry(6, 2, 0, 2, 2)});
    line.onWrite(nullptr);  // the device never answers
    EXPECT_FALSE(Write(0, 3));
    EXPECT_EQ(line.writes().size(), 2u);  // one register each, no repeats
}

TEST_F(SelfTypeWrite, CommandIsGoodOnlyWhenEveryAwaitedRequestWasAcknowledged) {
    struct Case {
        const char* what;
        std::vector<SelfTypeEntry> entries;
        std::uint8_t silentStation;  // the station that never answers
        bool acked;
        std::size_t writes;
    };
    // Registers at data bytes 0..3 (station 1), coils at 4..5 (station 2).
    const std::vector<Case> cases = {
        {"all answered", {Entry(6, 2, 0, 2), Entry(4, 1, 0, 2, 0, 2)}, 0, true, 4},
        {"an early request given up",
         {Entry(6, 2, 0, 2), Entry(4, 1, 0, 2, 0, 2)},
         1,
         false,
         3 + 3 + 2},
        {"a write code 2 entry unanswered does not count",
         {Entry(6, 2, 0, 2), Entry(4, 1, 0, 2, 2, 2)},
         2,
         true,
         2 + 2},
        {"only write code 2 requests, unanswered", {Entry(6, 2, 0, 2, 2)}, 1, false, 2},
        {"only write code 2 requests, answered", {Entry(6, 2, 0, 2, 2)}, 0, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.link.port.reset();
        ServeType(c.entries);
        line.onWrite([silent = c.silentStation](
                         const std::vector<std::uint8_t>& w) -> std::optional<ScriptedReply> {
            if (w[2] == silent)
                return std::nullopt;
            auto echo = EchoOf(w, 0);
            return ScriptedReply{std::vector<std::uint8_t>(echo.begin() + 2, echo.end()), 5, 0};
        });
        const std::size_t before = line.writes().size();
        EXPECT_EQ(Write(0, 5), c.acked);
        EXPECT_EQ(line.writes().size() - before, c.writes) << "the walk sends the rest";
    }
}

TEST_F(SelfTypeWrite, SwappedCrcOrderSwitchesCoilsOnlyOff) {
    ServeType({Entry(4, 1, 0, 2)}, 2);
    EXPECT_TRUE(Write(0, 1));
    const auto sent = SentRequests(2);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.quantityOrValue, 0);
        EXPECT_TRUE(r.crcGood);
    }
}

TEST_F(SelfTypeWrite, LargeBlockEntryIsSplitToFitTheByteCount) {
    ServeType({Entry(2, 2, 0, 125)});
    EXPECT_TRUE(Write(0, 1));
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].quantityOrValue, 100);
    EXPECT_EQ(sent[1].address, 100);
    EXPECT_EQ(sent[1].quantityOrValue, 25);
}

TEST_F(SelfTypeWrite, EntriesOutsideTheDataAreaAndUndefinedCoilFormatsAreRefused) {
    ServeType({Entry(0, 3, 0, 2), Entry(2, 2, 0, 600, 3)});
    EXPECT_FALSE(Write(0, 1));
    EXPECT_TRUE(line.writes().empty());
}

}  // namespace
}  // namespace dravensil::writetest
