#include "poll/PollCycle.h"

#include "devtable/RecordNumbers.h"
#include "devtable/WaitDbMutex.h"
#include "link/HostWindows.h"
#include "poll/DueRule.h"
#include "poll/LineStatsStore.h"
#include "poll/OnDemand.h"
#include "poll/Pause.h"
#include "poll/ReadDispatch.h"
#include "poll/StatusBookkeeping.h"
#include "poll/WriteRequestScan.h"
#include "writes/WriteCommand.h"

namespace dravensil {
namespace {

inline constexpr std::uint32_t kPassDelayMs = 30;
inline constexpr std::uint32_t kDueVisitDelayMs = 5;

// Whether the on-demand gate holds device d back: its nibble in record 0 and the master switch
// in record 10001 are both 0.
bool OnDemandGateClosed(PortContext& ctx, std::uint16_t d) {
    const auto place = OnDemandNibblePlace(d);
    if (!place)
        return false;
    ctx.table->GetDevData(kOnDemandRecord);
    if (ReadNibble(ctx.table->recordBuffer, *place) != 0)
        return false;
    ctx.table->GetDevData(kOnDemandSwitchRecord);
    return ctx.table->recordBuffer.data[0] == 0;
}

// A due write-only device: its write command runs at the end of this pass, and the next pass
// goes on after it. A device not yet online is marked online and its write request record is
// stored with a good status. The store carries request byte 0: it reports the device online and
// is no acknowledgement, so a request that waits stays for the write command to take.
void ScheduleWriteOnly(PortContext& ctx, std::uint16_t d) {
    ctx.pendingWrite = true;
    ctx.pendingDev = d;
    ctx.resumeDev = d + 1 > ctx.lastDevice ? ctx.firstDevice : static_cast<std::uint16_t>(d + 1);
    DevPollState& state = ctx.dev(d);
    if (state.failCount == 0)
        return;
    state.failCount = 0;
    const std::uint32_t row = static_cast<std::uint32_t>(d) + 1;
    ctx.owner.setCell(row, GridColumn::Status, "√");
    ctx.owner.setCell(row, GridColumn::Prompt, "");
    if (const DbMutexHold hold{*ctx.dbMutex, false}) {
        ctx.table->recordBuffer.status = 0;
        ctx.table->recordBuffer.request = 0;
        ctx.table->SetDevData(writeRequestRecord(d));
    }
}

// Runs the pending write command and its bookkeeping when its device is served and the table is
// open; a device that is not the port's runs none.
void RunPendingWrite(PortContext& ctx) {
    const std::uint16_t d = ctx.pendingDev;
    const DevPollState* state = ctx.devices.find(d);
    if (!state || !state->record || !ctx.table || !ctx.dbMutex)
        return;
    const WriteFlags flags = WriteCommand(ctx.link, ctx.call(d), *ctx.table, *ctx.dbMutex);
    ctx.link.lineStats.writeDone(d, flags.writeTaken, flags.writeAcked);
    AfterWrite(ctx, d, flags);
}

// Records what a read gave: its success, and its text when it has one.
void RecordRead(LatestRead& latest, const DialogueOutcome& outcome) {
    latest.success = outcome.success;
    if (outcome.prompt)
        latest.prompt = *outcome.prompt;
}

}  // namespace

bool VisitDevice(PortContext& ctx, std::int32_t& d) {
    if (d > ctx.lastDevice || ctx.owner.closing())
        return false;
    while (d < ctx.lastDevice && !ctx.devices.served(static_cast<std::uint16_t>(d)))
        ++d;
    const std::uint16_t dev = static_cast<std::uint16_t>(d);
    DevPollState* found = ctx.devices.find(dev);
    if (!found || !found->record) {
        // No served device from here to the end of the range. When a write made this pass
        // start here, the next one starts over; else the port would never be polled again.
        if (!ctx.pendingWrite)
            ctx.resumeDev = ctx.firstDevice;
        return false;
    }
    DevPollState& state = *found;
    DevDataStruct& rec = *state.record;
    PayPause(ctx.owedPauseMs, ctx.env.clock);

    bool due = false;
    ctx.latestRead.success = false;
    if (rec.enabled == 1) {
        if (state.periodFromTable) {
            ctx.table->GetDevData(periodRecord(dev));
            rec.period = ctx.table->recordBuffer.data[0];
        }
        due = ApplyDueRule(state.periodCounter, rec.period);
    }

    if (due && ReopenDue(ctx.link, state.failCount) && !ReopenPort(ctx.link, rec)) {
        ctx.latestRead.prompt = "Open.COMPort.failure";
    }
    if (due && (rec.options & kOptionOnDemand) != 0 && OnDemandGateClosed(ctx, dev)) {
        due = false;
    }
    if (due && (rec.mode == 2 || rec.mode == 3)) {
        ScheduleWriteOnly(ctx, dev);
        return false;
    }
    if (due && ctx.link.port) {
        RecordRead(ctx.latestRead, ReadDevice(ctx, dev));
        ctx.link.lineStats.readDone(dev, ctx.latestRead.success, ctx.latestRead.prompt,
                                    ctx.env.clock.unixMs());
    }

    if (due && AfterVisit(ctx, dev))
        d -= 1;
    if (ctx.writesEnabled && ctx.link.port) {
        PayPause(ctx.owedPauseMs, ctx.env.clock);
        if (ScanWriteRequests(ctx, d) == ScanOutcome::EndPass)
            return false;
    }
    if (!ctx.pendingWrite)
        ctx.resumeDev = ctx.firstDevice;
    if (due)
        Pause(ctx.owedPauseMs, kDueVisitDelayMs);
    return true;
}

void RunPass(PortContext& ctx) {
    ctx.windowVisible = ctx.owner.windowVisible();
    Pause(ctx.owedPauseMs, kPassDelayMs);
    std::int32_t d = ctx.resumeDev;
    while (VisitDevice(ctx, d))
        ++d;
    if (ctx.pendingWrite) {
        PayPause(ctx.owedPauseMs, ctx.env.clock);
        ctx.pendingWrite = false;
        RunPendingWrite(ctx);
    }
    StoreLineStats(ctx);
}

void RunPollCycle(PortContext& ctx) {
    while (!ctx.owner.closing() && HostMainWindowExists(ctx.env.host))
        RunPass(ctx);
}

}  // namespace dravensil
