/*
 * Bookkeeping after each visit and write command. It stores the record buffer into the device's
 * records under the database mutex, updates the device's grid row, and moves visit counters and
 * fail counts for the device and for served siblings on the same station. AfterVisit picks the
 * good-read or failed-read path from ctx.latestRead, which the visit has just set. Failed stores
 * are tracked per device in storeFailing, so the Prompt cell shows a failure once per streak. Good
 * reads, immediate retries and taken writes add the device's frame delay to the owed pause rather
 * than sleeping.
 */
#include "poll/StatusBookkeeping.h"

#include <cstring>
#include <string>
#include <string_view>

#include "devtable/AreaKinds.h"
#include "devtable/RecordNumbers.h"
#include "devtable/WaitDbMutex.h"
#include "poll/OnDemand.h"
#include "poll/Pause.h"
#include "serial/FormatText.h"

namespace dravensil {
namespace {

inline constexpr std::string_view kOnline = "√";
inline constexpr std::string_view kOffline = "×";
// Negative counters hold a device back: with ApplyDueRule, -5 makes the device wait five visits
// beyond its period.
inline constexpr std::int32_t kOnDemandHoldBack = -5;
inline constexpr std::int32_t kQuickRetryHoldBack = -3;
// Offline devices get -100 minus their ordinal, so devices with the same period come due again on
// different visits.
inline constexpr std::int32_t kOfflineHoldBack = -100;
// This amount is subtracted, not assigned: each failing sibling loses ten more visits every time a
// device of its station passes its limit.
inline constexpr std::int32_t kSiblingHoldBack = 10;

inline constexpr std::string_view kStoreFailure = "Table.Store.failure";

std::uint32_t rowOf(std::uint16_t d) {
    return static_cast<std::uint32_t>(d) + 1;
}

// Stores the record buffer as record r of device d. The first failed store of a streak shows
// "Table.Store.failure(r)" in the device's Prompt column; the first good store after it puts
// back what the visit shows (the exchange's prompt, or nothing after a good standard read).
void Store(PortContext& ctx, std::uint16_t d, std::uint16_t r) {
    DevPollState& state = ctx.dev(d);
    const bool stored = ctx.table->SetDevData(r) == 1;
    // Only a change between failing and succeeding touches the grid; a repeated outcome returns
    // here.
    if (stored != state.storeFailing)
        return;
    state.storeFailing = !stored;
    if (!stored) {
        ctx.owner.setCell(rowOf(d), GridColumn::Prompt,
                          std::string(kStoreFailure) + formatText("(%u)", unsigned{r}));
    } else if (ctx.owner.cellText(rowOf(d), GridColumn::Prompt).starts_with(kStoreFailure)) {
        // A failed read and any self-defined read show the exchange's prompt again; a good read of
        // another kind leaves the cell empty.
        const bool showsExchange =
            !ctx.latestRead.success || (state.record && state.record->areaKind == kAreaSelfDefined);
        ctx.owner.setCell(rowOf(d), GridColumn::Prompt, showsExchange ? ctx.latestRead.prompt : "");
    }
}

// The other served devices of the port that share device d's station (entries for several
// areas of one slave).
template <typename Action>
void ForEachSibling(PortContext& ctx, std::uint16_t d, Action action) {
    const std::uint16_t station = ctx.rec(d).station;
    // served() is checked before other.record is read.
    for (DeviceStates::Entry& entry : ctx.devices) {
        DevPollState& other = entry.state;
        if (entry.number != d && other.served() && other.record->station == station)
            action(other);
    }
}

// Counts an on-demand read down in record 0 (mutex held): a nibble of 2 becomes 0, a larger one
// one less; the device then waits a few visits.
void CountDownOnDemand(PortContext& ctx, std::uint16_t d) {
    const auto place = OnDemandNibblePlace(d);
    if (!place)
        return;
    ctx.table->GetDevData(kOnDemandRecord);
    const std::uint8_t nibble = ReadNibble(ctx.table->recordBuffer, *place);
    // A nibble of 0 or 1 is left unchanged and gives no hold-back. Example: 5 becomes 4, and 2
    // becomes 0.
    if (nibble < 2)
        return;
    WriteNibble(ctx.table->recordBuffer, *place,
                nibble == 2 ? 0 : static_cast<std::uint8_t>(nibble - 1));
    Store(ctx, d, kOnDemandRecord);
    // The hold-back is set only after a count-down, so the device waits five visits beyond its
    // period.
    ctx.dev(d).periodCounter = kOnDemandHoldBack;
}

void AfterGoodRead(PortContext& ctx, std::uint16_t d) {
    DevPollState& state = ctx.dev(d);
    const DevDataStruct& rec = ctx.rec(d);
    const bool onDemand = (rec.options & kOptionOnDemand) != 0;

    // An on-demand device always stores. Any other device stores only when loading its good
    // write-result record returns 1.
    const bool mayStore = onDemand || ctx.table->GetDevData(writeResultGoodRecord(d)) == 1;
    if (mayStore) {
        if (const DbMutexHold hold{*ctx.dbMutex, false}) {
            ctx.table->recordBuffer.status = 0;
            Store(ctx, d, dataRecord(d));
            // CountDownOnDemand runs within the same hold, so its read-modify-write of record 0
            // happens under the mutex.
            if (onDemand)
                CountDownOnDemand(ctx, d);
        }
    }

    // While the window is hidden, the row is refreshed only on the first read and on recovery from
    // failures; while it is visible, every good read refreshes it.
    if (ctx.windowVisible || state.readCount == 0 || state.failCount != 0) {
        ++state.readCount;
        // The read count wraps to kReadCountRestart once it passes kReadCountMax.
        if (state.readCount > kReadCountMax)
            state.readCount = kReadCountRestart;
        ctx.owner.setCell(rowOf(d), GridColumn::Read, formatText("%i", state.readCount));
        if (state.failCount != 0) {
            // A store-failure message stays in Prompt until a good store clears it.
            if (!state.storeFailing)
                ctx.owner.setCell(
                    rowOf(d), GridColumn::Prompt,
                    rec.areaKind == kAreaSelfDefined ? ctx.latestRead.prompt : std::string());
            ctx.owner.setCell(rowOf(d), GridColumn::Status, kOnline);
        }
    }

    // On recovery, siblings that are still failing and not self-defined are reset to a first
    // failure, with counter 100, so they are due at their next visit when their period is at most
    // 100.
    if (state.failCount != 0) {
        state.failCount = 0;
        ForEachSibling(ctx, d, [](DevPollState& sibling) {
            if (sibling.record->areaKind != kAreaSelfDefined && sibling.failCount != 0) {
                sibling.periodCounter = 100;
                sibling.failCount = 1;
            }
        });
    }
    Pause(ctx.owedPauseMs, state.frameDelay);
}

// Stores device d as offline: data area zeroed, status byte 1, even when the mutex stays busy.
void StoreOffline(PortContext& ctx, std::uint16_t d) {
    const DbMutexHold hold{*ctx.dbMutex, true};
    if (!hold)
        return;
    std::memset(ctx.table->recordBuffer.data, 0, kDataAreaSize);
    ctx.table->recordBuffer.status = 1;
    Store(ctx, d, dataRecord(d));
}

bool AfterFailedRead(PortContext& ctx, std::uint16_t d) {
    DevPollState& state = ctx.dev(d);
    const DevDataStruct& rec = ctx.rec(d);

    ++state.failCount;
    ctx.owner.setCell(rowOf(d), GridColumn::Prompt, ctx.latestRead.prompt);
    // With the port closed, the fail count jumps straight to the limit. Example: with limit 3, a
    // count of 1 becomes 3 and the device goes offline on this visit.
    if (!ctx.link.port && state.failCount < state.failLimit)
        state.failCount = state.failLimit;

    // Equality holds only on the first visit at the limit: the device is stored offline once, then
    // pushed one past the limit so the hold-back below runs in this same call. Later failures skip
    // the offline store.
    if (state.failCount == state.failLimit) {
        ctx.link.lineStats.wentOffline(d, ctx.env.clock.unixMs());
        StoreOffline(ctx, d);
        ctx.owner.setCell(rowOf(d), GridColumn::Status, kOffline);
        ++state.failCount;
        ForEachSibling(ctx, d, [](DevPollState& sibling) {
            if (sibling.failCount == 0) {
                // Siblings that are still online are set one short of their limit, so their next
                // failure takes them offline.
                sibling.failCount = static_cast<std::uint8_t>(sibling.failLimit - 1);
            }
        });
    }

    // Example: ordinal 3 without quick retry gives counter -103. The fail count then returns to
    // the limit, so the next failure lands above it again.
    if (state.failCount > state.failLimit) {
        state.periodCounter = (rec.options & kOptionQuickRetry) != 0
                                  ? kQuickRetryHoldBack
                                  : kOfflineHoldBack - static_cast<std::int32_t>(state.ordinal);
        state.failCount = state.failLimit;
        ForEachSibling(ctx, d, [](DevPollState& sibling) {
            if (sibling.failCount >= sibling.failLimit)
                sibling.periodCounter -= kSiblingHoldBack;
        });
        return false;
    }
    // A self-defined device gets no immediate retry, no hold-back and no pause.
    if (rec.areaKind == kAreaSelfDefined)
        return false;
    // Returning true makes the caller step d back, so the next visit retries this device; counter
    // 100 makes it due at once for periods up to 100.
    state.periodCounter = 100;
    Pause(ctx.owedPauseMs, state.frameDelay);
    return true;
}

}  // namespace

bool AfterVisit(PortContext& ctx, std::uint16_t d) {
    if (ctx.latestRead.success) {
        AfterGoodRead(ctx, d);
        return false;
    }
    return AfterFailedRead(ctx, d);
}

void AfterWrite(PortContext& ctx, std::uint16_t d, WriteFlags flags) {
    DevPollState& state = ctx.dev(d);
    // The device whose request was found is due at its next visit.
    if (flags.requestSeen && state.record)
        state.periodCounter = state.record->period;
    // Without a taken write, the only effect is the due mark set above.
    if (!flags.writeTaken)
        return;
    const std::uint8_t mode = state.record ? state.record->mode : 0;
    const bool writeOnly = mode == 2 || mode == 3;
    const std::uint32_t row = rowOf(d);

    if (flags.writeAcked) {
        Store(ctx, d, writeResultGoodRecord(d));
        ++state.writeCount;
        if (state.writeCount > kWriteCountMax)
            state.writeCount = kWriteCountRestart;
        ctx.owner.setCell(row, GridColumn::Write, formatText("%i", state.writeCount));
        // Only write-only devices (mode 2 or 3) have their online state driven by writes. The
        // Status cell's text decides whether the status record changes, so it is stored once per
        // transition.
        if (writeOnly && ctx.owner.cellText(row, GridColumn::Status) != kOnline) {
            ctx.owner.setCell(row, GridColumn::Status, kOnline);
            if (const DbMutexHold hold{*ctx.dbMutex, false}) {
                ctx.table->recordBuffer.status = 0;
                Store(ctx, d, writeStatusRecord(d));
            }
        }
    } else {
        Store(ctx, d, writeResultFailedRecord(d));
        // Braces around the unchanged count mark a failed write in the grid.
        ctx.owner.setCell(row, GridColumn::Write, formatText("{%i}", state.writeCount));
        if (writeOnly && ctx.owner.cellText(row, GridColumn::Status) != kOffline) {
            ctx.owner.setCell(row, GridColumn::Status, kOffline);
            if (const DbMutexHold hold{*ctx.dbMutex, true}) {
                ctx.table->recordBuffer.status = 1;
                Store(ctx, d, writeStatusRecord(d));
            }
        }
    }
    // The frame delay is owed, not slept, and is paid before the line or table is next used.
    Pause(ctx.owedPauseMs, state.frameDelay);
}

}  // namespace dravensil
