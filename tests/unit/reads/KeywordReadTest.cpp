/*
 * Tests ReadKeywordDevice on keyword entries that run a sequence of steps, each a request and a
 * checked reply; BuildClockFrame is also tested on its own. ServeKeyword installs the entry and
 * address base for a device. AnswerEverything makes the scripted line reply to any request, and
 * Requests lists what was written. The tests check the order and content of the requests and where
 * read registers land in the data area. They also check that a failed step ends the read, leaving
 * data stored by earlier steps while storing nothing of its own.
 */
#include "reads/KeywordRead.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "unit/reads/ReadFixture.h"

namespace dravensil::readtest {
namespace {

class KeywordRead : public ReadFixture {
protected:
    void ServeKeyword(const char* value, std::uint16_t addressBase = 0) {
        auto record = writetest::Device(kAreaKeyword);
        // The next test shows addressBase being subtracted from the entry's first register.
        record.addressBase = addressBase;
        ServeAddon(record, ParseAddonEntry(kAreaKeyword, value, 0));
    }
    // The device echoes write requests and answers reads with registers 1, 2, 3, ...
    void AnswerEverything() {
        line.onWrite([](const std::vector<std::uint8_t>& w) -> std::optional<ScriptedReply> {
            const auto req = Unprefixed(w);
            // Requests with function 0x06 or 0x10 get their first six bytes echoed back.
            if (req[1] == 0x06 || req[1] == 0x10) {
                return ScriptedReply{Framed({req[0], req[1], req[2], req[3], req[4], req[5]}), 5,
                                     0};
            }
            // A read reply takes its register count from request byte 5, the low byte of the
            // quantity, and gives register i the value i + 1.
            std::vector<std::uint8_t> reply{req[0], req[1], static_cast<std::uint8_t>(2 * req[5])};
            for (int i = 0; i < req[5]; ++i) {
                reply.push_back(0);
                reply.push_back(static_cast<std::uint8_t>(i + 1));
            }
            return ScriptedReply{Framed(reply), 5, 0};
        });
    }
    std::vector<std::vector<std::uint8_t>> Requests() {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& w : line.writes())
            out.push_back(Unprefixed(w));
        return out;
    }
};

TEST_F(KeywordRead, RegisterTableWritesTheSelectorThenReadsFromTheBase) {
    // Each tuple is address base, expected first register and entry: 10 - 1 = 9, 10 - 0 = 10, and
    // 0 with base 1 stays 0 rather than going below zero. The read then asks for 20 - 10 + 1 = 11
    // registers in the first two cases, and 10 - 0 + 1 = 11 in the last.
    for (auto [base, first, value] : {std::tuple{1, 9, "MB_READRTABLE_JINTING(10,20,3)"},
                                      std::tuple{0, 10, "MB_READRTABLE_JINTING(10,20,3)"},
                                      std::tuple{1, 0, "MB_READRTABLE_JINTING(0,10,3)"}}) {
        SCOPED_TRACE(value);
        ServeKeyword(value, static_cast<std::uint16_t>(base));
        AnswerEverything();
        const auto before = line.writes().size();
        const DialogueOutcome outcome = ReadKeywordDevice(ctx.link, Served(), Area(), mutexes);
        EXPECT_TRUE(outcome.success);
        const auto requests = Requests();
        ASSERT_EQ(requests.size() - before, 2u);
        // The selector write puts the entry's third argument, 3, into register 0x031F.
        EXPECT_EQ(requests[before], Framed({1, 0x06, 0x03, 0x1F, 0, 3}));
        EXPECT_EQ(requests[before + 1],
                  Framed({1, 0x04, 0, static_cast<std::uint8_t>(first), 0, 11}));
        // Registers are stored two bytes each from the start, so register 11's low byte is
        // Data[21], which holds 11.
        EXPECT_EQ(Data()[21], 11);
    }
}

TEST_F(KeywordRead, BlockReadFailureAtTheSixthStepKeepsEarlierData) {
    ServeKeyword("MB_M9REGISTER_GAOXINDONGFANG(5)");
    AnswerEverything();
    ASSERT_TRUE(ReadKeywordDevice(ctx.link, Served(), Area(), mutexes).success);
    // The entry's 5 is written to register 0x0036, then six read steps follow.
    EXPECT_EQ(line.writes().size(), 7u);
    EXPECT_EQ(Requests()[0], Framed({1, 0x06, 0x00, 0x36, 0x00, 5}));
    EXPECT_EQ(Data()[27], 14);  // last register of step 1
    EXPECT_EQ(Data()[83], 2);   // last register of step 6

    // Step 1 fills Data[0..27] with 14 registers, and step 6 ends at Data[83] with its second
    // register. Steps 2 to 5 therefore cover Data[28..79], and step 6 starts at Data[80].
    std::fill(std::begin(ctx.table->recordBuffer.data), std::end(ctx.table->recordBuffer.data), 0);
    line.onWrite(
        [count = 0](const std::vector<std::uint8_t>& w) mutable -> std::optional<ScriptedReply> {
            const auto req = Unprefixed(w);
            if (++count == 7)
                return std::nullopt;  // the sixth read goes unanswered
            if (req[1] == 0x06)
                return ScriptedReply{Framed({req[0], 6, req[2], req[3], req[4], req[5]}), 5, 0};
            std::vector<std::uint8_t> reply{req[0], 3, static_cast<std::uint8_t>(2 * req[5])};
            // Every data byte of a read reply is 0x33.
            reply.resize(3 + 2u * req[5], 0x33);
            return ScriptedReply{Framed(reply), 5, 0};
        });
    EXPECT_FALSE(ReadKeywordDevice(ctx.link, Served(), Area(), mutexes).success);
    // Step 5's last byte was stored before the failure, while step 6's first byte keeps the
    // cleared 0.
    EXPECT_EQ(Data()[79], 0x33);
    EXPECT_EQ(Data()[80], 0);
}

TEST_F(KeywordRead, StepWithAWrongReplyFailsTheReadAndStoresNothing) {
    // The register table read of three registers: the selector write, then the read step.
    const auto goodWrite = Framed({1, 0x06, 0x03, 0x1F, 0, 3});
    const auto goodRead = Framed({1, 0x04, 6, 0, 1, 0, 2, 0, 3});
    auto corrupt = [](std::vector<std::uint8_t> reply) {
        reply.back() ^= 0xFF;
        return reply;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> writeReply;
        std::vector<std::uint8_t> readReply;  // empty: the read step is never asked
    };
    // In the last case the reply announces 4 data bytes where 3 registers need 6.
    const std::vector<Case> cases = {
        {"write step: wrong station", Framed({2, 0x06, 0x03, 0x1F, 0, 3}), {}},
        {"write step: wrong function", Framed({1, 0x10, 0x03, 0x1F, 0, 3}), {}},
        {"write step: bad crc", corrupt(goodWrite), {}},
        {"read step: wrong station", goodWrite, Framed({2, 0x04, 6, 0, 1, 0, 2, 0, 3})},
        {"read step: wrong function", goodWrite, Framed({1, 0x03, 6, 0, 1, 0, 2, 0, 3})},
        {"read step: bad crc", goodWrite, corrupt(goodRead)},
        {"read step: byte count not 2n", goodWrite, Framed({1, 0x04, 4, 0, 1, 0, 2, 0, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServeKeyword("MB_READRTABLE_JINTING(10,20,3)");
        line.replyNext(c.writeReply, 5);
        if (!c.readReply.empty())
            line.replyNext(c.readReply, 5);
        std::fill(std::begin(ctx.table->recordBuffer.data), std::end(ctx.table->recordBuffer.data),
                  0x5A);
        const auto before = line.writes().size();
        const DialogueOutcome outcome = ReadKeywordDevice(ctx.link, Served(), Area(), mutexes);
        EXPECT_FALSE(outcome.success);
        // A failed write step ends the read before the read step is sent.
        EXPECT_EQ(line.writes().size() - before, c.readReply.empty() ? 1u : 2u);
        EXPECT_EQ(std::count(Data(), Data() + kDataAreaSize, 0x5A),
                  static_cast<std::ptrdiff_t>(kDataAreaSize))
            << "nothing stored";
    }
}

TEST_F(KeywordRead, ReadStepWithMoreThanAThousandBytesWaitingFails) {
    ServeKeyword("MB_READRTABLE_JINTING(1,2,3)");
    line.replyNext(Framed({1, 6, 3, 0x1F, 0, 3}));
    // 1001 raw bytes follow the selector echo as the read step's reply.
    line.replyNext(std::vector<std::uint8_t>(1001, 1));
    const DialogueOutcome outcome = ReadKeywordDevice(ctx.link, Served(), Area(), mutexes);
    EXPECT_FALSE(outcome.success);
}

TEST_F(KeywordRead, ClockFrameCarriesLocalTime) {
    LocalTime t;
    t.year = 2025;
    t.month = 3;
    t.day = 9;
    t.hour = 14;
    t.minute = 5;
    t.second = 30;
    const auto frame = BuildClockFrame(7, t, 0);
    // Bytes 19 to 24 are month, day, year minus 2000 (0x19 = 25), hour, minute and second.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 19, frame.begin() + 25),
              (std::vector<std::uint8_t>{0x03, 0x09, 0x19, 0x0E, 0x05, 0x1E}));
    // Station 7, function 0x10, register 0x1F3F, quantity 10 and byte count 0x14 = 20 start the
    // frame.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 13),
              (std::vector<std::uint8_t>{7, 0x10, 0x1F, 0x3F, 0, 0x0A, 0x14, 3, 1, 0, 0x12, 3, 0}));
    // The last two bytes are the CRC that Framed appends to the rest.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.end()),
              Framed(std::vector<std::uint8_t>(frame.begin(), frame.end() - 2)));

    ServeKeyword("MB_MTNSX_SETCLOCK()");
    AnswerEverything();
    const DialogueOutcome outcome = ReadKeywordDevice(ctx.link, Served(), Area(), mutexes);
    EXPECT_TRUE(outcome.success);
    // The clock frame is the last request: 7 header bytes, 20 data bytes and 2 CRC bytes make 29.
    EXPECT_EQ(Requests().back().size(), 29u);
}

}  // namespace
}  // namespace dravensil::readtest
