#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PollFixture.h"
#include "poll/DueRule.h"
#include "poll/OnDemand.h"
#include "poll/StatusBookkeeping.h"
#include "poll/WriteRequestScan.h"
#include "writes/WriteCommand.h"

namespace dravensil::test {
namespace {

// The visits (1-based) at which a device of the period is due, out of the first `visits`.
std::vector<int> DueVisits(std::uint16_t period, int visits, std::int32_t counter = 100) {
    std::vector<int> due;
    for (int v = 1; v <= visits; ++v) {
        if (ApplyDueRule(counter, period))
            due.push_back(v);
    }
    return due;
}

TEST(DueRuleTest, PeriodCountsVisits) {
    EXPECT_TRUE(DueVisits(0, 300).empty());
    EXPECT_EQ(DueVisits(1, 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(DueVisits(3, 9), (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(DueVisits(100, 201), (std::vector<int>{1, 101, 201}));
    // Above 100 the first poll comes at visit P - 100, then every P visits.
    EXPECT_EQ(DueVisits(150, 350), (std::vector<int>{50, 200, 350}));
    // A negative counter holds the device back by that many extra visits.
    EXPECT_EQ(DueVisits(2, 8, -3), (std::vector<int>{5, 7}));
    // A counter of 10000 makes the device due at once.
    EXPECT_EQ(DueVisits(500, 1, 10000), (std::vector<int>{1}));
}

TEST(OnDemandNibbleTest, LowNibbleBelowOneThousandHighNibbleUpToTwoThousand) {
    RecordBuffer buffer{};
    buffer.data[4] = 0x5A;
    EXPECT_EQ(ReadNibble(buffer, *OnDemandNibblePlace(3)), 0xA);
    EXPECT_EQ(ReadNibble(buffer, *OnDemandNibblePlace(1003)), 0x5);
    WriteNibble(buffer, *OnDemandNibblePlace(1003), 0x1);
    EXPECT_EQ(buffer.data[4], 0x1A);
    WriteNibble(buffer, *OnDemandNibblePlace(3), 0x0);
    EXPECT_EQ(buffer.data[4], 0x10);
    EXPECT_EQ(OnDemandNibblePlace(999)->byte, 1000u);
    EXPECT_FALSE(OnDemandNibblePlace(2000));
}

class PollCycleTest : public PollFixture {};

TEST_F(PollCycleTest, PeriodDecidesWhichPassesPoll) {
    struct Case {
        std::uint16_t period;
        int passes;
        std::size_t requests;
    };
    for (const Case& c : std::vector<Case>{{0, 50, 0}, {1, 10, 10}, {4, 9, 3}, {103, 4, 1}}) {
        SCOPED_TRACE(c.period);
        MemoryDevTable devices;
        ScriptedSerialOpener lines{clock};
        ScriptedSerialPort& port = lines.port(kCom2);
        port.onWrite([this](const auto& written) { return slaves.answer(written); });
        PortEnv local{clock, lines, host, devices, mutexes, ini, registry, reportFolder, files, ""};
        RecordingPortOwner window;
        DevDataStruct rec = ReadDevice();
        rec.period = c.period;
        devices.putDevice(1, rec);
        PortContext port2(local, window, 2);
        ASSERT_TRUE(SetUpPortThread(port2));
        for (int i = 0; i < c.passes; ++i)
            RunPass(port2);
        EXPECT_EQ(port.writes().size(), c.requests);
        if (c.period == 0) {
            EXPECT_TRUE(window.writes().empty());  // never changes state
        }
    }
}

TEST_F(PollCycleTest, OnePassIsPacedByItsSleepsAndTheDelayText) {
    // A pass: 30 ms, then for each due device its read (the slave answers after 10 ms), the
    // frameDelay after the block and again after the good visit, and 5 ms after the visit. A
    // device that is not due costs nothing. The pauses after the last visit are owed to the
    // next pass.
    struct Case {
        const char* delayText;
        std::uint16_t frameDelay;  // the delay text as a decimal number, plus 5
    };
    for (const Case& c : std::vector<Case>{{"20", 25}, {"", 5}, {" 7ms", 12}, {"-3", 2}}) {
        SCOPED_TRACE(c.delayText);
        PortRig rig;
        for (std::uint16_t d = 1; d <= 3; ++d) {
            DevDataStruct rec = ReadDevice(static_cast<std::uint8_t>(d));
            setFieldText(rec.delayText, c.delayText);
            rec.period = d == 2 ? 0 : 1;
            rig.table.putDevice(d, rec);
        }
        rig.SetUpPort();
        EXPECT_EQ(rig.ctx->dev(1).frameDelay, c.frameDelay);
        const std::uint64_t before = rig.clock.elapsedMs();
        rig.Passes(1);
        EXPECT_EQ(rig.requests().size(), 2u);
        EXPECT_EQ(rig.clock.elapsedMs() + rig.ctx->owedPauseMs - before,
                  30u + 2u * (10u + 2u * c.frameDelay + 5u));
        EXPECT_EQ(rig.ctx->owedPauseMs, c.frameDelay + 5u);
    }
}

TEST_F(PollCycleTest, PausesOwedBetweenVisitsKeepEveryRequestOnItsSchedule) {
    // The pause after a good read and the visit pause, and the last visit's pause and the next
    // pass's, are slept as one: each request still goes out when separate sleeps would send it.
    PortRig rig;
    for (std::uint16_t d = 1; d <= 3; ++d) {
        DevDataStruct rec = ReadDevice(static_cast<std::uint8_t>(d));
        setFieldText(rec.delayText, "20");
        rig.table.putDevice(d, rec);
    }
    rig.SetUpPort();
    std::vector<std::uint64_t> sentAt;
    rig.line().onWrite([&rig, &sentAt](const std::vector<std::uint8_t>& written) {
        sentAt.push_back(rig.clock.elapsedMs());
        return rig.slaves.answer(written);
    });
    const std::uint64_t start = rig.clock.elapsedMs();
    rig.Passes(2);
    // Per visit: the read (10 ms until the slave answers, then frameDelay 25 after the block),
    // frameDelay 25 after the good visit and 5 ms; a pass starts with 30 ms.
    constexpr std::uint64_t kVisit = 10 + 25 + 25 + 5;
    const std::vector<std::uint64_t> expected = {30,
                                                 30 + kVisit,
                                                 30 + 2 * kVisit,
                                                 30 + 3 * kVisit + 30,
                                                 30 + 4 * kVisit + 30,
                                                 30 + 5 * kVisit + 30};
    ASSERT_EQ(sentAt.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sentAt[i] - start, expected[i]) << "request " << i;
}

TEST_F(PollCycleTest, PeriodFromTableIsReloadedAtEveryVisit) {
    DevDataStruct rec = ReadDevice();
    rec.period = 1;
    rec.options = kOptionPeriodFromTable;
    table.putDevice(1, rec);
    RecordBuffer period{};
    period.data[0] = 2;
    table.setRecord(periodRecord(1), period);
    SetUpPort();
    Passes(6);
    EXPECT_EQ(requests().size(), 3u);
    period.data[0] = 0;  // stops the device
    table.setRecord(periodRecord(1), period);
    Passes(6);
    EXPECT_EQ(requests().size(), 3u);
    period.data[0] = 1;
    table.setRecord(periodRecord(1), period);
    Passes(3);
    EXPECT_EQ(requests().size(), 6u);
}

TEST_F(PollCycleTest, OnDemandGateHoldsBackDevicesWhoseNibbleAndSwitchAreZero) {
    struct Case {
        std::uint16_t device;
        std::uint8_t nibbleByte;  // value of the device's byte of record 0
        std::uint8_t master;      // byte 0 of record 10001
        bool polled;
    };
    const std::vector<Case> cases = {
        {1, 0x00, 0, false}, {1, 0x00, 1, true},     {1, 0x10, 0, false},
        {1, 0x01, 0, true},  {1000, 0x01, 0, false}, {1000, 0x10, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        SCOPED_TRACE(int{c.nibbleByte});
        MemoryDevTable devices;
        ScriptedSerialOpener lines{clock};
        lines.port(kCom2).onWrite([this](const auto& written) { return slaves.answer(written); });
        PortEnv local{clock, lines, host, devices, mutexes, ini, registry, reportFolder, files, ""};
        RecordingPortOwner window;
        DevDataStruct rec = ReadDevice();
        rec.options = kOptionOnDemand;
        devices.putDevice(c.device, rec);
        RecordBuffer nibbles{};
        nibbles.data[1 + c.device % 1000] = c.nibbleByte;
        devices.setRecord(kOnDemandRecord, nibbles);
        RecordBuffer master{};
        master.data[0] = c.master;
        devices.setRecord(kOnDemandSwitchRecord, master);
        PortContext port2(local, window, 2);
        ASSERT_TRUE(SetUpPortThread(port2));
        RunPass(port2);
        EXPECT_EQ(lines.port(kCom2).writes().size(), c.polled ? 1u : 0u);
    }
}

TEST_F(PollCycleTest, OnDemandReadCountsTheNibbleDown) {
    struct Case {
        std::uint8_t before, after;
        std::int32_t counter;  // periodCounter after the read
    };
    for (const Case& c : std::vector<Case>{{3, 2, -5}, {2, 0, -5}, {1, 1, 0}}) {
        SCOPED_TRACE(int{c.before});
        DevDataStruct rec = ReadDevice();
        rec.options = kOptionOnDemand;
        table.putDevice(5, rec);
        RecordBuffer nibbles{};
        nibbles.data[6] = static_cast<std::uint8_t>(0x70 | c.before);
        table.setRecord(kOnDemandRecord, nibbles);
        SetUpPort();
        Passes(1);
        EXPECT_EQ(table.record(kOnDemandRecord).data[6], 0x70 | c.after);
        EXPECT_EQ(ctx->dev(5).periodCounter, c.counter);
        ctx.reset();
    }
}

TEST_F(PollCycleTest, WriteOnlyDeviceIsNeverReadAndWritesEachDueVisit) {
    slaves.registers[1] = {1, 2, 3, 4};
    table.putDevice(1, ReadDevice(1));
    DevDataStruct out = ReadDevice(2, 0x4, 2);
    out.mode = 2;
    table.putDevice(2, out);
    table.putDevice(3, ReadDevice(3));
    SetUpPort();

    Passes(1);  // reads device 1, then device 2 ends the pass with its write
    EXPECT_EQ(requestsTo(1), 1u);
    EXPECT_EQ(requestsTo(3), 0u);
    EXPECT_EQ(statusOf(2), "√");
    EXPECT_EQ(owner.cell(row(2), GridColumn::Write), "1");
    ASSERT_FALSE(table.stores(writeRequestRecord(2)).empty());
    EXPECT_EQ(table.stores(writeRequestRecord(2)).front().buffer.status, 0);
    EXPECT_EQ(line().writes().back()[3], 16);  // the write went out

    Passes(1);  // continues after the write-only device
    EXPECT_EQ(requestsTo(3), 1u);
    EXPECT_EQ(requestsTo(1), 1u);
    EXPECT_EQ(requestsTo(2), 0u);  // never read
}

TEST_F(PollCycleTest, PortIsPolledAgainAfterAWriteOfItsLastDevice) {
    // Devices 1 and 2 on this port, device 3 on another: the view's range ends at 3, whose
    // record is absent here. A request found by device 2's own read makes the pass that
    // follows the write start at 3.
    slaves.registers[1] = {1, 2, 3, 4};
    slaves.registers[2] = {5, 6, 7, 8};
    for (std::uint16_t d = 1; d <= 2; ++d) {
        DevDataStruct rec = ReadDevice(d);
        rec.mode = 1;
        table.putDevice(d, rec);
    }
    DevDataStruct elsewhere = ReadDevice(3);
    setFieldText(elsewhere.portPath, "\\\\.\\COM5");
    table.putDevice(3, elsewhere);
    SetUpPort();
    Passes(1);  // both devices online

    std::int32_t d = 1;
    ASSERT_TRUE(VisitDevice(*ctx, d));  // device 1 read, no request waits
    RecordBuffer request{};
    request.rangeEnd = 1;
    request.request = 1;
    table.setRecord(writeRequestRecord(2), request);
    RecordBuffer summary{};
    summary.data[0] = 1;
    summary.data[2] = 1;
    table.setRecord(kWriteSummaryRecord, summary);
    d = 2;
    ASSERT_FALSE(VisitDevice(*ctx, d));  // device 2 read takes its own request
    ASSERT_EQ(ctx->resumeDev, 3);
    ctx->pendingWrite = false;  // the pass takes the write
    const std::uint16_t taken = ctx->pendingDev;
    AfterWrite(*ctx, taken, WriteCommand(ctx->link, ctx->call(taken), *ctx->table, *ctx->dbMutex));

    const std::size_t before = requestsTo(1);
    Passes(3);
    EXPECT_EQ(requestsTo(1), before + 2);  // a pass that finds nothing to continue starts over
}

// A port of devices 1..5 (station d + 1), all read-and-write, online, polled every visit.
class WriteScanTest : public PollFixture {
protected:
    void SetUp() override {
        for (std::uint16_t d = 1; d <= 5; ++d) {
            DevDataStruct rec = ReadDevice(static_cast<std::uint16_t>(d + 1));
            rec.mode = 1;
            table.putDevice(d, rec);
        }
        SetUpPort();
        for (DeviceStates::Entry& entry : ctx->devices)
            entry.state.failCount = 0;
    }
    void Flag(std::vector<std::uint16_t> devices) {
        RecordBuffer summary{};
        for (const auto d : devices) {
            summary.data[0] = 1;
            summary.data[d] = 1;
        }
        table.setRecord(kWriteSummaryRecord, summary);
    }
};

TEST_F(WriteScanTest, OwnRequestAfterAGoodReadEndsThePass) {
    Flag({2});
    ctx->latestRead.success = true;
    std::int32_t d = 2;
    EXPECT_EQ(ScanWriteRequests(*ctx, d), ScanOutcome::EndPass);
    EXPECT_TRUE(ctx->pendingWrite);
    EXPECT_EQ(ctx->pendingDev, 2);
    EXPECT_EQ(ctx->resumeDev, 3);
    EXPECT_EQ(ctx->dev(2).periodCounter, 10000);
}

TEST_F(WriteScanTest, SearchContinuesInRotationAfterTheLastServed) {
    struct Case {
        std::uint16_t lastServed;
        std::vector<std::uint16_t> flagged;
        std::int32_t visited;
        bool taken;
        std::uint16_t pendingDev;
    };
    const std::vector<Case> cases = {
        {2, {2, 4}, 1, true, 4},  // the search starts after device 2
        {4, {2}, 1, false, 0},    // no wrap past the last device
        {0, {1, 2}, 5, true, 1},  // none served yet: the search starts at the first device
        {5, {}, 1, false, 0},     // nothing flagged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastServed);
        Flag(c.flagged);
        ctx->pendingWrite = false;
        ctx->pendingDev = c.lastServed;
        ctx->latestRead.success = false;
        std::int32_t d = c.visited;
        EXPECT_EQ(ScanWriteRequests(*ctx, d), ScanOutcome::Continue);
        EXPECT_EQ(ctx->pendingWrite, c.taken);
        EXPECT_EQ(ctx->pendingDev, c.pendingDev);
        if (c.taken) {
            EXPECT_EQ(d, c.pendingDev - 1);  // the next visit reads the taken device
            EXPECT_EQ(ctx->resumeDev, c.visited + 1 > 5 ? 1 : c.visited + 1);
        } else {
            EXPECT_EQ(d, c.visited);
        }
    }
}

TEST_F(WriteScanTest, OnlyOnlineDevicesThatWriteOnRequestAreTaken) {
    Flag({2, 3, 4});
    ctx->dev(2).failCount = 2;     // failing
    ctx->dev(3).record->mode = 0;  // read only
    ctx->pendingDev = 1;
    std::int32_t d = 1;
    ScanWriteRequests(*ctx, d);
    EXPECT_EQ(ctx->pendingDev, 4);
}

TEST_F(WriteScanTest, SummaryByteZeroStopsTheSearch) {
    RecordBuffer summary{};
    summary.data[4] = 1;  // byte 0 says no request waits
    table.setRecord(kWriteSummaryRecord, summary);
    std::int32_t d = 1;
    ScanWriteRequests(*ctx, d);
    EXPECT_FALSE(ctx->pendingWrite);
}

TEST_F(WriteScanTest, TakingADeviceHoldsBackTablePeriodDevices) {
    ctx->dev(2).periodFromTable = true;
    ctx->dev(4).periodFromTable = true;
    Flag({4});
    std::int32_t d = 1;
    ScanWriteRequests(*ctx, d);
    EXPECT_EQ(ctx->dev(2).periodCounter, -1);
    EXPECT_EQ(ctx->dev(4).periodCounter, 10000);
}

TEST_F(WriteScanTest, WriteFollowsTheReadOfTheTakenDevice) {
    Flag({4});
    std::int32_t d = 2;
    ASSERT_TRUE(VisitDevice(*ctx, d));  // device 2 read; the scan takes device 4
    EXPECT_EQ(d, 3);
    ++d;
    EXPECT_FALSE(VisitDevice(*ctx, d));  // device 4 read, then the pass ends for its write
    EXPECT_EQ(requestsTo(5), 1u);
    EXPECT_EQ(requestsTo(4), 0u);
    EXPECT_EQ(ctx->pendingDev, 4);
    EXPECT_EQ(ctx->resumeDev, 3);
}

TEST_F(WriteScanTest, RetryIsDroppedByAPendingWrite) {
    slaves.silent.insert(2);
    ctx->pendingWrite = true;
    ctx->pendingDev = 4;
    std::int32_t d = 1;
    EXPECT_FALSE(VisitDevice(*ctx, d));
    EXPECT_EQ(requestsTo(2), 1u);  // failed once, not retried
    EXPECT_EQ(ctx->dev(1).failCount, 1);
    EXPECT_EQ(ctx->dev(1).periodCounter, 100);
}

TEST_F(WriteScanTest, RetryIsDroppedWhenTheScanTakesAnotherDevice) {
    slaves.silent.insert(2);
    Flag({3});
    ctx->pendingDev = 0;
    std::int32_t d = 1;
    ASSERT_TRUE(VisitDevice(*ctx, d));
    EXPECT_EQ(d, 2);  // next visit: device 3, not the retry of device 1
    EXPECT_EQ(ctx->resumeDev, 1);
    ++d;
    EXPECT_FALSE(VisitDevice(*ctx, d));
    EXPECT_EQ(requestsTo(4), 1u);
    EXPECT_EQ(requestsTo(2), 1u);
}

TEST_F(PollCycleTest, PendingWriteOfADeviceNotServedRunsNoCommand) {
    slaves.registers[1] = {1, 2, 3, 4};
    table.putDevice(1, ReadDevice(1));
    DevDataStruct disabled = ReadDevice(2);
    disabled.enabled = 0;
    disabled.mode = 1;
    table.putDevice(3, disabled);
    SetUpPort();
    ASSERT_FALSE(ctx->devices.served(3));
    for (const std::uint16_t d : {std::uint16_t{3}, std::uint16_t{9}}) {
        SCOPED_TRACE(d);
        const std::size_t writes = line().writes().size();
        table.clearCalls();
        ctx->pendingWrite = true;
        ctx->pendingDev = d;
        Passes(1);
        EXPECT_EQ(line().writes().size(), writes + 1);  // the read of device 1 alone
        for (const auto& call : table.calls())
            EXPECT_NE(call.recordNumber, writeRequestRecord(d));
    }
}

// A flagged request whose range ends one byte before its start is never taken by the write
// command; it must not keep the device's good reads out of the table either.
TEST_F(PollCycleTest, RequestNeverTakenDoesNotFreezeTheDeviceRecord) {
    slaves.registers[1] = {0x0102, 0x0304, 0x0506, 0x0708};
    DevDataStruct rec = ReadDevice();
    rec.mode = 1;
    table.putDevice(1, rec);
    PlaceWriteRequest(1, 5, {0x99});
    RecordBuffer request = table.record(writeRequestRecord(1));
    request.rangeEnd = 4;
    table.setRecord(writeRequestRecord(1), request);
    SetUpPort();

    Passes(3);
    ASSERT_EQ(statusOf(1), "√");
    EXPECT_FALSE(table.stores(dataRecord(1)).empty()) << "good reads reach the table";
    EXPECT_EQ(table.record(dataRecord(1)).status, 0);

    slaves.silent.insert(1);
    Passes(3);
    ASSERT_EQ(statusOf(1), "×");
    EXPECT_EQ(table.record(dataRecord(1)).status, 1);

    slaves.silent.clear();
    Passes(300);
    ASSERT_EQ(statusOf(1), "√");
    EXPECT_EQ(table.record(dataRecord(1)).status, 0) << "the host sees the device online again";
    EXPECT_EQ(table.record(writeRequestRecord(1)).request, 1) << "the request is left alone";
    EXPECT_TRUE(table.stores(writeRequestRecord(1)).empty());
}

// Write-only devices and devices with a failLimit of 0 or 1 never count above one failure; the
// port's own report of a failure re-opens it all the same, about every 3 s while it stays gone.
TEST(PortReopenTest, FailedPortIsReopenedWhateverTheCounters) {
    struct Case {
        const char* what;
        std::uint8_t mode;
        std::uint8_t failLimit;
    };
    for (const Case& c :
         {Case{"failLimit 1", 0, 1}, Case{"failLimit 0", 0, 0}, Case{"write-only", 2, 3}}) {
        SCOPED_TRACE(c.what);
        PortRig rig;
        rig.slaves.registers[1] = {1, 2, 3, 4};
        DevDataStruct rec = ReadDevice();
        rec.mode = c.mode;
        rec.failLimit = c.failLimit;
        rig.table.putDevice(1, rec);
        rig.SetUpPort();
        rig.Passes(2);
        ASSERT_EQ(rig.statusOf(1), "√");
        const auto runFor = [&rig](std::uint64_t ms) {
            const std::uint64_t end = rig.clock.monotonicMs() + ms;
            while (rig.clock.monotonicMs() < end)
                rig.Passes(1);
        };

        rig.line().vanish();
        runFor(10000);
        const std::size_t opens = rig.opener.opens().size();
        EXPECT_GE(opens, 3u) << "re-opened while the port stays gone";
        EXPECT_LE(opens, 5u) << "at the set-up's rhythm, not at every pass";

        // A node that is missing altogether: tried at the same rhythm.
        rig.opener.failOpens(kCom2, 2);
        runFor(10000);
        EXPECT_GE(rig.opener.opens().size(), opens + 2);
        EXPECT_LE(rig.opener.opens().size(), opens + 4);
        EXPECT_EQ(rig.ctx->link.port, nullptr);

        rig.opener.allowOpens(kCom2);
        rig.line().reappear();
        RecordBuffer values = rig.table.record(dataRecord(1));
        values.data[1] = 0x2B;  // what a write-only device is to get next
        rig.table.setRecord(dataRecord(1), values);
        const std::size_t writes = rig.line().writes().size();
        runFor(8000);
        EXPECT_NE(rig.ctx->link.port, nullptr);
        EXPECT_GT(rig.line().writes().size(), writes) << "the device is served again";
        EXPECT_EQ(rig.statusOf(1), "√");
        if (c.mode == 2) {
            EXPECT_EQ(rig.slaves.registers[1][0], 0x2B) << "the device gets its values again";
        }
    }
}

TEST_F(PollCycleTest, VanishedPortIsReopenedBeforeFurtherAttempts) {
    slaves.registers[1] = {1, 2, 3, 4};
    table.putDevice(1, ReadDevice());
    SetUpPort();
    Passes(1);
    ASSERT_EQ(statusOf(1), "√");
    line().vanish();
    Passes(1);  // first failure, retry, then a re-open before the third attempt
    EXPECT_EQ(opener.opens().size(), 2u);
    EXPECT_EQ(statusOf(1), "×");
    EXPECT_EQ(offlineStores(1), 1u);

    opener.failOpens(kCom2, 2);
    ctx->dev(1).periodCounter = 100;
    Passes(1);
    EXPECT_EQ(ctx->link.port, nullptr);
    EXPECT_EQ(promptOf(1), "Open.COMPort.failure");
    ctx->dev(1).periodCounter = 100;
    Passes(1);  // tried again at the next due visit
    EXPECT_EQ(opener.opens().size(), 4u);
}

}  // namespace
}  // namespace dravensil::test
