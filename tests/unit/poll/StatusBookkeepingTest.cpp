#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PollFixture.h"
#include "poll/StatusBookkeeping.h"

namespace dravensil::test {
namespace {

class StatusBookkeepingTest : public PollFixture {
protected:
    // One read device, station 1, with the given fail limit; answered until silenced.
    void StartOne(std::uint8_t failLimit, std::uint8_t options = 0) {
        slaves.registers[1] = {0x1111, 0x2222, 0x3333, 0x4444};
        DevDataStruct rec = ReadDevice();
        rec.failLimit = failLimit;
        rec.options = options;
        table.putDevice(1, rec);
        SetUpPort();
    }
};

TEST_F(StatusBookkeepingTest, OnlineDeviceGoesOfflineAtTheThirdFailedPollWithLimitThree) {
    StartOne(3);
    Passes(1);
    ASSERT_EQ(statusOf(1), "√");
    slaves.silent.insert(1);
    owner.presetCell(row(1), GridColumn::Prompt, "");

    Passes(1);  // one poll and two immediate retries
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_EQ(owner.writesTo(row(1), GridColumn::Prompt),
              (std::vector<std::string>{"", "No.response", "No.response", "No.response"}));
    EXPECT_EQ(statusOf(1), "×");
    ASSERT_EQ(offlineStores(1), 1u);
    const RecordBuffer offline = table.record(dataRecord(1));
    EXPECT_EQ(offline.data[0], 0);
    EXPECT_EQ(offline.data[1023], 0);
    EXPECT_EQ(ctx->dev(1).failCount, 3);
    EXPECT_EQ(ctx->dev(1).periodCounter, -101);

    // Further failures, each after the hold-back, do not store again.
    Passes(210);
    EXPECT_EQ(requests().size(), 6u);
    EXPECT_EQ(offlineStores(1), 1u);
    EXPECT_EQ(ctx->dev(1).failCount, 3);

    // Back online at the next poll after the slave answers again.
    slaves.silent.clear();
    Passes(110);
    EXPECT_EQ(statusOf(1), "√");
    EXPECT_EQ(promptOf(0), "");
    EXPECT_EQ(table.record(dataRecord(1)).data[0], 0x11);
}

TEST_F(StatusBookkeepingTest, FailLimitDecidesWhenADeviceIsReportedOffline) {
    struct Case {
        std::uint8_t limit;
        bool answeredBefore;        // the device was online when it stopped answering
        std::size_t polls;          // requests in the failing pass
        std::size_t offlineStores;  // data records stored as offline
        std::string status;         // Status cell after the failing pass
        std::uint8_t failCount;
        std::int32_t counter;  // periodCounter after the failing pass
    };
    const std::vector<Case> cases = {
        {3, false, 2, 1, "×", 3, -101},  // never answered: offline at its second failed poll
        {1, true, 1, 1, "×", 1, -101},   // online: offline at the first failure
        {1, false, 1, 0, "", 1, -101},   // never answered: never stored, held back all the same
        {0, true, 1, 0, "√", 0, -101},   // never reported offline; failCount back to 0
        {2, true, 2, 1, "×", 2, -101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "limit " << int{c.limit} << " answered " << c.answeredBefore);
        PortRig rig;
        rig.slaves.registers[1] = {1, 2, 3, 4};
        DevDataStruct rec = ReadDevice();
        rec.failLimit = c.limit;
        rig.table.putDevice(1, rec);
        rig.SetUpPort();
        if (c.answeredBefore)
            rig.Passes(1);
        rig.slaves.silent.insert(1);
        const std::size_t before = rig.line().writes().size();
        rig.Passes(1);
        EXPECT_EQ(rig.line().writes().size() - before, c.polls);
        EXPECT_EQ(rig.offlineStores(1), c.offlineStores);
        EXPECT_EQ(rig.statusOf(1), c.status);
        EXPECT_EQ(rig.ctx->dev(1).failCount, c.failCount);
        EXPECT_EQ(rig.ctx->dev(1).periodCounter, c.counter);
    }
}

TEST_F(StatusBookkeepingTest, SiblingsOfOneStationGoOfflineAndComeBackTogether) {
    slaves.registers[1] = {1, 2, 3, 4};
    slaves.coils[1] = {1, 1, 0, 1};
    table.putDevice(1, ReadDevice(1, 0x4));
    table.putDevice(2, ReadDevice(1, 0x1, 1));
    table.putDevice(3, ReadDevice(2, 0x4));  // another station, not pulled along
    slaves.registers[2] = {9, 9, 9, 9};
    SetUpPort();
    Passes(1);
    ASSERT_EQ(statusOf(2), "√");

    slaves.silent.insert(1);
    Passes(1);
    // Device 1 fails three times and goes offline; its sibling is set one failure short of its
    // limit, so its first failure makes it offline too.
    EXPECT_EQ(statusOf(1), "×");
    EXPECT_EQ(statusOf(2), "×");
    EXPECT_EQ(offlineStores(2), 1u);
    EXPECT_EQ(statusOf(3), "√");
    // The later failure of the sibling held device 1 back by 10 more visits.
    EXPECT_EQ(ctx->dev(1).periodCounter, -111);
    EXPECT_EQ(ctx->dev(2).periodCounter, -102);

    slaves.silent.clear();
    // Device 2 is due first (pass 105); coming back online makes its failing sibling due at once.
    Passes(102);
    EXPECT_EQ(statusOf(1), "×");
    EXPECT_EQ(statusOf(2), "×");
    Passes(1);
    EXPECT_EQ(statusOf(2), "√");
    EXPECT_EQ(ctx->dev(1).failCount, 1);
    EXPECT_EQ(ctx->dev(1).periodCounter, 100);
    Passes(1);
    EXPECT_EQ(statusOf(1), "√");
}

TEST_F(StatusBookkeepingTest, HiddenWindowCountsOnlyReadsThatChangeState) {
    StartOne(3);
    Passes(3);
    EXPECT_EQ(owner.writesTo(row(1), GridColumn::Read), (std::vector<std::string>{"1"}));
    owner.setVisible(true);
    Passes(2);
    EXPECT_EQ(owner.writesTo(row(1), GridColumn::Read), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(StatusBookkeepingTest, ReadCounterRestartsAtTenThousandAfterThirtyThousand) {
    StartOne(3);
    owner.setVisible(true);
    Passes(1);
    ctx->dev(1).readCount = 29999;
    Passes(2);
    EXPECT_EQ(owner.writesTo(row(1), GridColumn::Read).back(), "10000");
    EXPECT_EQ(owner.writesTo(row(1), GridColumn::Read).at(1), "30000");
}

TEST_F(StatusBookkeepingTest, GoodReadIsStoredOnlyWhenTheTableAllowsAndTheMutexIsGot) {
    struct Case {
        const char* name;
        bool held;           // GetDevData(20000 + d) answers 0
        bool mutexTimesOut;  // the database mutex stays busy
        std::uint8_t options;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"plain", false, false, 0, true},
        {"table holds the record", true, false, 0, false},
        {"mutex busy", false, true, 0, false},
        {"on demand skips the table's answer", true, false, kOptionOnDemand, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortRig rig;
        rig.slaves.registers[1] = {7, 7, 7, 7};
        DevDataStruct rec = ReadDevice();
        rec.options = c.options;
        rig.table.putDevice(5, rec);
        RecordBuffer nibbles{};
        nibbles.data[6] = 1;
        rig.table.setRecord(kOnDemandRecord, nibbles);
        rig.table.setHold(5, c.held);
        if (c.mutexTimesOut)
            rig.mutexes.mutex(kDbMutexName)->answerAlways(WaitResult::Timeout);
        rig.SetUpPort();
        rig.Passes(1);
        EXPECT_EQ(rig.table.stores(dataRecord(5)).size(), c.stored ? 1u : 0u);
        // The grid shows the read either way.
        EXPECT_EQ(rig.statusOf(5), "√");
        EXPECT_EQ(rig.owner.cell(rig.row(5), GridColumn::Read), "1");
        EXPECT_EQ(rig.mutexes.mutex(kDbMutexName)->depth(), 0);
    }
}

TEST_F(StatusBookkeepingTest, AFailingTableStoreShowsInThePromptOncePerStreak) {
    StartOne(3);
    Passes(1);
    ASSERT_EQ(statusOf(1), "√");
    const std::string failure = "Table.Store.failure(" + std::to_string(dataRecord(1)) + ")";
    const auto failureShown = [&] {
        const auto texts = owner.writesTo(row(1), GridColumn::Prompt);
        return std::count(texts.begin(), texts.end(), failure);
    };

    table.setStoresFail(true);
    Passes(3);
    EXPECT_EQ(table.stores(dataRecord(1)).size(), 4u);  // the driver keeps trying
    EXPECT_EQ(promptOf(1), failure);
    EXPECT_EQ(failureShown(), 1);

    // The table works again: the next store takes the text away.
    table.setStoresFail(false);
    Passes(1);
    EXPECT_EQ(promptOf(1), "");
    EXPECT_EQ(table.record(dataRecord(1)).data[0], 0x11);

    // A new streak shows again, also when it begins with the offline store.
    table.setStoresFail(true);
    slaves.silent.insert(1);
    Passes(1);
    EXPECT_EQ(statusOf(1), "×");
    EXPECT_EQ(promptOf(1), failure);
    EXPECT_EQ(failureShown(), 2);
}

TEST_F(StatusBookkeepingTest, OfflineStoreProceedsAfterTheMutexTimesOut) {
    StartOne(1);
    Passes(1);
    mutexes.mutex(kDbMutexName)->answerAlways(WaitResult::Timeout);
    slaves.silent.insert(1);
    Passes(1);
    EXPECT_EQ(offlineStores(1), 1u);
    EXPECT_EQ(mutexes.mutex(kDbMutexName)->waits().back(), 5000u);
}

TEST_F(StatusBookkeepingTest, QuickRetryOptionShortensTheHoldBack) {
    StartOne(1, kOptionQuickRetry);
    slaves.silent.insert(1);
    Passes(1);
    EXPECT_EQ(ctx->dev(1).periodCounter, -3);
    Passes(4);
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(StatusBookkeepingTest, PortNotOpenMakesTheDeviceOfflineAtItsFirstFailure) {
    StartOne(5);
    Passes(1);
    ctx->link.port.reset();
    Passes(1);
    EXPECT_EQ(statusOf(1), "×");
    EXPECT_EQ(offlineStores(1), 1u);
}

TEST_F(StatusBookkeepingTest, WriteOutcomeUpdatesCounterStatusAndRecords) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        WriteFlags flags;
        std::uint16_t countBefore;
        std::string writeCell;
        std::string statusCell;      // "" = left as preset ("×")
        std::uint16_t resultRecord;  // 20000 + d or 22000 + d; 0 = none
        int statusStored;            // status byte of the write status record; -1 = none
    };
    const std::vector<Case> cases = {
        {"not taken", 2, {false, false}, 4, "", "×", 0, -1},
        {"good, read-write", 1, {true, true}, 4, "5", "×", 20003, -1},
        {"good, write-only", 2, {true, true}, 4, "5", "√", 20003, 0},
        {"failed, read-write", 1, {true, false}, 4, "{4}", "×", 22003, -1},
        {"failed, write-only", 3, {true, false}, 4, "{4}", "×", 22003, -1},
        {"counter wraps", 1, {true, true}, 60000, "1", "×", 20003, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortRig rig;
        DevDataStruct rec = ReadDevice();
        rec.mode = c.mode;
        rig.table.putDevice(3, rec);
        rig.SetUpPort();
        rig.owner.presetCell(rig.row(3), GridColumn::Status, "×");
        rig.ctx->dev(3).writeCount = c.countBefore;
        const std::uint64_t before = rig.clock.elapsedMs();
        AfterWrite(*rig.ctx, 3, c.flags);
        EXPECT_EQ(rig.owner.cell(rig.row(3), GridColumn::Write), c.writeCell);
        EXPECT_EQ(rig.owner.cell(rig.row(3), GridColumn::Status), c.statusCell);
        EXPECT_EQ(rig.table.stores(20003).size(), c.resultRecord == 20003 ? 1u : 0u);
        EXPECT_EQ(rig.table.stores(22003).size(), c.resultRecord == 22003 ? 1u : 0u);
        const auto statusStores = rig.table.stores(writeStatusRecord(3));
        if (c.statusStored < 0) {
            EXPECT_TRUE(statusStores.empty());
        } else {
            ASSERT_EQ(statusStores.size(), 1u);
            EXPECT_EQ(statusStores[0].buffer.status, c.statusStored);
        }
        // The frameDelay after a write is owed to the next pass's pause.
        EXPECT_EQ(rig.clock.elapsedMs() - before, 0u);
        EXPECT_EQ(rig.ctx->owedPauseMs, c.flags.writeTaken ? 5u : 0u);
    }
}

TEST_F(StatusBookkeepingTest, DeviceWhoseRequestWasFoundIsReadAtItsNextVisit) {
    struct Case {
        const char* name;
        WriteFlags flags;
        std::int32_t counter;  // the period counter after the bookkeeping
    };
    const std::vector<Case> cases = {
        {"request found, nothing to send", {false, false, true}, 7},
        {"request sent", {true, true, true}, 7},
        {"write-only area sent", {true, false, false}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortRig rig;
        DevDataStruct rec = ReadDevice();
        rec.mode = 1;
        rec.period = 7;
        rig.table.putDevice(3, rec);
        rig.SetUpPort();
        rig.ctx->dev(3).periodCounter = -2;
        AfterWrite(*rig.ctx, 3, c.flags);
        EXPECT_EQ(rig.ctx->dev(3).periodCounter, c.counter);
    }
}

TEST_F(StatusBookkeepingTest, FailedWriteOfAnOnlineWriteOnlyDeviceStoresFaultStatus) {
    DevDataStruct rec = ReadDevice();
    rec.mode = 2;
    table.putDevice(3, rec);
    SetUpPort();
    owner.presetCell(row(3), GridColumn::Status, "√");
    mutexes.mutex(kDbMutexName)->answerAlways(WaitResult::Timeout);
    AfterWrite(*ctx, 3, {true, false});
    EXPECT_EQ(statusOf(3), "×");
    ASSERT_EQ(table.stores(writeStatusRecord(3)).size(), 1u);  // forced past the busy mutex
    EXPECT_EQ(table.stores(writeStatusRecord(3))[0].buffer.status, 1);
}

}  // namespace
}  // namespace dravensil::test
