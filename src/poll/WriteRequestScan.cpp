#include "poll/WriteRequestScan.h"

#include "devtable/RecordBuffer.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"

namespace dravensil {
namespace {

// A device may be taken by the search when it is served, online and writes on request.
bool TakesRequests(const DevPollState* state) {
    return state && state->record && state->failCount == 0 && WritesOnRequest(*state->record);
}

// Whether device d's own request waits, as its good read finds it: its byte of the summary, or
// for a device beyond the summary's bytes (1024..1999) its own write request record, loaded for
// it, holding a request the write command takes.
bool OwnRequestWaits(PortContext& ctx, const RecordBuffer& summary, std::uint16_t d) {
    if (d < kSummaryDevices)
        return summary.data[d] != 0;
    if (!IsServedDeviceNumber(d) || !TakesRequests(ctx.devices.find(d)))
        return false;
    ctx.table->GetDevData(writeRequestRecord(d));
    return RequestCanBeTaken(ctx.table->recordBuffer);
}

// The next flagged device after the last one served, up to lastDevice; false when none. The
// summary has one byte per device of its 1024-byte data area, so devices beyond it have none.
bool SearchRotation(PortContext& ctx, const RecordBuffer& summary, std::uint16_t& taken) {
    if (summary.data[0] == 0)
        return false;
    const std::uint32_t start =
        ctx.pendingDev < ctx.firstDevice ? ctx.firstDevice : ctx.pendingDev + 1u;
    for (std::uint32_t j = start; j <= ctx.lastDevice && j < kSummaryDevices; ++j) {
        if (summary.data[j] != 0 &&
            TakesRequests(ctx.devices.find(static_cast<std::uint16_t>(j)))) {
            taken = static_cast<std::uint16_t>(j);
            return true;
        }
    }
    return false;
}

}  // namespace

ScanOutcome ScanWriteRequests(PortContext& ctx, std::int32_t& d) {
    if (ctx.pendingWrite)
        return ScanOutcome::EndPass;
    ctx.table->GetDevData(kWriteSummaryRecord);
    // A copy: the own request of a device beyond the summary is loaded through the same buffer.
    const RecordBuffer summary = ctx.table->recordBuffer;

    std::uint16_t taken = 0;
    const bool ownRequest = ctx.latestRead.success && d >= 0 &&
                            OwnRequestWaits(ctx, summary, static_cast<std::uint16_t>(d));
    if (ownRequest) {
        taken = static_cast<std::uint16_t>(d);
    } else if (!SearchRotation(ctx, summary, taken)) {
        ctx.pendingDev = 0;
        return ScanOutcome::Continue;
    }
    ctx.pendingWrite = true;
    ctx.pendingDev = taken;

    ctx.resumeDev = d + 1 > ctx.lastDevice ? ctx.firstDevice : static_cast<std::uint16_t>(d + 1);
    for (DeviceStates::Entry& entry : ctx.devices) {
        if (entry.number != taken && entry.state.periodFromTable)
            entry.state.periodCounter = -1;
    }
    ctx.dev(taken).periodCounter = 10000;
    if (ownRequest)
        return ScanOutcome::EndPass;
    d = static_cast<std::int32_t>(taken) - 1;
    return ScanOutcome::Continue;
}

}  // namespace dravensil
