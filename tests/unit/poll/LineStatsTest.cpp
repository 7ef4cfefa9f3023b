// Line statistics of a port thread under virtual time: what each device's requests came to, as
// the slaves behind the scripted line answered them, and how often the counts reach the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PollFixture.h"
#include "link/LineStats.h"

namespace dravensil::test {
namespace {

constexpr std::uint8_t kAnswers = 1;
constexpr std::uint8_t kSilent = 2;
constexpr std::uint8_t kBadCrc = 3;
constexpr std::uint8_t kExceptions = 4;
constexpr std::uint8_t kWrites = 5;

// Five devices on COM2, device d at station d: one answers, one is silent, one's replies carry
// a wrong CRC, one answers with exception replies of codes 2 and 3 in turn, and one answers its
// reads but refuses writes until allowed. Failing devices retry quickly, so that a few virtual
// seconds give each of them several polls.
class LineStatsTest : public PollFixture {
protected:
    void SetUp() override {
        for (std::uint8_t station = 1; station <= kWrites; ++station) {
            slaves.registers[station] = {0x0101, 0x0202, 0x0303, 0x0404};
            DevDataStruct rec = ReadDevice(station);
            rec.options = kOptionQuickRetry;
            rec.mode = station == kWrites ? 1 : 0;
            table.putDevice(station, rec);
        }
        slaves.silent.insert(kSilent);
        line().onWrite([this](const std::vector<std::uint8_t>& written) {
            const auto request = ParseRequest(written);
            std::optional<ScriptedReply> reply = slaves.answer(written);
            if (request && request->station == kBadCrc && reply) {
                reply->bytes.back() ^= 0xFF;
            } else if (request && request->station == kExceptions) {
                const std::uint8_t code = exceptionReplies++ % 2 == 0 ? 2 : 3;
                ++exceptionsSent[code];
                std::vector<std::uint8_t> bytes{0x0C, 0x00};
                const auto frame = WithCrc({kExceptions, 0x83, code});
                bytes.insert(bytes.end(), frame.begin(), frame.end());
                reply = ScriptedReply{bytes, slaves.delayMs, 0};
            }
            return reply;
        });
        slaves.refused.insert(16);
        SetUpPort();
    }

    const LineStatsRow& rowOf(std::uint16_t d) {
        for (const LineStatsRow& row : ctx->link.lineStats.rows())
            if (row.device == d)
                return row;
        ADD_FAILURE() << "no statistics of device " << d;
        static const LineStatsRow none;
        return none;
    }

    std::uint32_t exceptionReplies = 0;
    std::map<std::uint8_t, std::uint32_t> exceptionsSent;  // by code
};

TEST_F(LineStatsTest, EachDeviceCountsHowItsRequestsEnded) {
    const std::int64_t before = clock.unixMs();
    Passes(1);
    const std::int64_t afterFirstPass = clock.unixMs();
    Passes(59);
    const std::int64_t beforeLast = clock.unixMs();
    Passes(1);
    const std::int64_t end = clock.unixMs();

    const LineStatsRow& good = rowOf(kAnswers);
    EXPECT_EQ(good.port, 2);
    EXPECT_EQ(good.requests, requestsTo(kAnswers));
    EXPECT_EQ(good.goodReplies, good.requests);
    EXPECT_EQ(good.noResponse + good.crcErrors + good.headerErrors + good.exceptionReplies, 0u);
    // Slaves answer 10 ms after the request, and the reply is read at the next 5 ms step.
    EXPECT_EQ(good.rttLastMs, 10u);
    EXPECT_EQ(good.rttSamples, good.goodReplies);
    EXPECT_EQ(good.rttTotalMs, 10u * good.rttSamples);
    EXPECT_GE(good.lastGoodReadMs, beforeLast);
    EXPECT_LE(good.lastGoodReadMs, end);
    EXPECT_EQ(good.lastOfflineMs, 0);

    const LineStatsRow& silent = rowOf(kSilent);
    EXPECT_GE(silent.requests, 3u);
    EXPECT_EQ(silent.requests, requestsTo(kSilent));
    EXPECT_EQ(silent.noResponse, silent.requests);
    EXPECT_EQ(silent.goodReplies, 0u);
    EXPECT_EQ(silent.rttSamples, 0u);
    EXPECT_EQ(silent.lastGoodReadMs, 0);
    // Offline at its second failed poll, in the first pass; later failures keep that time.
    EXPECT_GE(silent.lastOfflineMs, before);
    EXPECT_LE(silent.lastOfflineMs, afterFirstPass);

    const LineStatsRow& crc = rowOf(kBadCrc);
    EXPECT_GE(crc.requests, 3u);
    EXPECT_EQ(crc.requests, requestsTo(kBadCrc));
    EXPECT_EQ(crc.crcErrors, crc.requests);
    EXPECT_EQ(crc.goodReplies + crc.noResponse + crc.headerErrors, 0u);

    const LineStatsRow& exceptions = rowOf(kExceptions);
    EXPECT_GE(exceptions.requests, 3u);
    EXPECT_EQ(exceptions.requests, requestsTo(kExceptions));
    EXPECT_EQ(exceptions.exceptionReplies, exceptions.requests);
    EXPECT_EQ(exceptions.headerErrors, 0u);
    EXPECT_EQ(exceptions.exceptionsByCode[2], exceptionsSent[2]);
    EXPECT_EQ(exceptions.exceptionsByCode[3], exceptionsSent[3]);
    EXPECT_GE(exceptionsSent[3], 1u);
}

TEST_F(LineStatsTest, WritesCountCommandsAndTheirFailuresApartFromReads) {
    Passes(2);
    PlaceWriteRequest(kWrites, 0, {0x00, 0x2A});
    Passes(2);
    const LineStatsRow& refused = rowOf(kWrites);
    EXPECT_EQ(refused.writeAttempts, 1u);
    EXPECT_EQ(refused.writeFailures, 1u);
    // Its reads all went well; the three write frames are no read requests.
    EXPECT_EQ(refused.requests, requestsTo(kWrites));
    EXPECT_EQ(refused.goodReplies, refused.requests);

    slaves.refused.clear();
    PlaceWriteRequest(kWrites, 0, {0x00, 0x2B});
    Passes(2);
    const LineStatsRow& accepted = rowOf(kWrites);
    EXPECT_EQ(accepted.writeAttempts, 2u);
    EXPECT_EQ(accepted.writeFailures, 1u);
    EXPECT_EQ(slaves.registers[kWrites][0], 0x002B);
}

TEST_F(LineStatsTest, OfflineTimeIsTheLatestTransition) {
    Passes(1);
    const std::int64_t first = rowOf(kSilent).lastOfflineMs;
    ASSERT_NE(first, 0);
    Passes(20);
    EXPECT_EQ(rowOf(kSilent).lastOfflineMs, first);

    slaves.silent.clear();
    Passes(20);
    ASSERT_EQ(statusOf(kSilent), "√");
    EXPECT_GT(rowOf(kSilent).lastGoodReadMs, first);
    slaves.silent.insert(kSilent);
    const std::int64_t before = clock.unixMs();
    Passes(20);
    ASSERT_EQ(statusOf(kSilent), "×");
    EXPECT_GE(rowOf(kSilent).lastOfflineMs, before);
}

TEST_F(LineStatsTest, TableGetsTheCountsAtMostOnceASecond) {
    std::vector<std::uint64_t> storedAt;
    int stores = 0;
    while (clock.monotonicMs() < 8000) {
        Passes(1);
        if (table.lineStatsStores() != stores) {
            stores = table.lineStatsStores();
            storedAt.push_back(clock.monotonicMs());
        }
    }
    ASSERT_GE(storedAt.size(), 5u);
    for (std::size_t i = 1; i < storedAt.size(); ++i)
        EXPECT_GE(storedAt[i] - storedAt[i - 1], 1000u) << "store " << i;
    EXPECT_LE(storedAt.size(), 9u);

    // What the table holds is what the thread counted at the latest store.
    Passes(1);
    while (table.lineStatsStores() == stores)
        Passes(1);
    const auto stored = table.lineStats();
    ASSERT_EQ(stored.size(), 5u);
    for (const LineStatsRow& row : ctx->link.lineStats.rows())
        EXPECT_TRUE(stored.at(row.device) == row) << "device " << row.device;
}

TEST_F(LineStatsTest, BusyDatabaseMutexSkipsTheStoreWithoutWaiting) {
    mutexes.mutex(kDbMutexName)->answerAlways(WaitResult::Timeout);
    while (clock.monotonicMs() < 3000)
        Passes(1);
    EXPECT_EQ(table.lineStatsStores(), 0);
    std::size_t tries = 0;
    for (const std::uint32_t timeout : mutexes.mutex(kDbMutexName)->waits()) {
        EXPECT_TRUE(timeout == 0 || timeout == kDbMutexWaitMs) << timeout;
        tries += timeout == 0 ? 1 : 0;
    }
    EXPECT_GT(tries, 3u);

    // Once free, the next pass stores.
    mutexes.mutex(kDbMutexName)->answerAlways(WaitResult::Acquired);
    Passes(1);
    EXPECT_EQ(table.lineStatsStores(), 1);
}

TEST(ClassifyFailure, PromptTextsOfTheDialoguesGiveTheirClass) {
    struct Case {
        const char* prompt;
        bool replied;
        RequestFailure kind;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"No.response", false, RequestFailure::NoResponse, 0},
        {"CRC.Check.error", false, RequestFailure::NoResponse, 0},  // nothing came back
        {"CRC.Check.error", true, RequestFailure::Crc, 0},
        {"Receive.timeout.length(2<3)", true, RequestFailure::HeaderOrLength, 0},
        {"Receive.timeout.length(7<10)", true, RequestFailure::HeaderOrLength, 0},
        {"Receive.length(3<8).error", true, RequestFailure::HeaderOrLength, 0},
        {"Data.Header.error.[01][83][02]<>[01][03][08]", true, RequestFailure::Exception, 2},
        {"Data.Header.error.[11][90][0B]<>[11][10][04]", true, RequestFailure::Exception, 11},
        // Another station's exception, or one for another function, is a wrong header.
        {"Data.Header.error.[02][83][02]<>[01][03][08]", true, RequestFailure::HeaderOrLength, 0},
        {"Data.Header.error.[01][84][02]<>[01][03][08]", true, RequestFailure::HeaderOrLength, 0},
        {"Data.Header.error.[01][03][07]<>[01][03][08]", true, RequestFailure::HeaderOrLength, 0},
        {"Data.Header.error.[01]", true, RequestFailure::HeaderOrLength, 0},
        {"Receive.Exception", true, RequestFailure::Other, 0},
        {"Communication.Ok", true, RequestFailure::Other, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        const FailureClass got = ClassifyFailure(c.prompt, c.replied);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.exceptionCode, c.code);
    }
}

}  // namespace
}  // namespace dravensil::test
