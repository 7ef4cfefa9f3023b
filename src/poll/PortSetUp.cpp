#include "poll/PortSetUp.h"

#include <functional>
#include <memory>
#include <string>

#include "devtable/AreaKinds.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/WaitDbMutex.h"
#include "link/HostWindows.h"
#include "link/PortContext.h"
#include "link/Traffic.h"
#include "poll/DeviceSetup.h"
#include "serial/FormatText.h"

namespace dravensil {
namespace {

inline constexpr std::uint32_t kLauncherRearmMs = 60;
inline constexpr std::uint32_t kOpenRetryMs = 3000;
inline constexpr std::uint32_t kOpenRetryShownMax = 50000;

// A port that does not open: every device of it is stored offline once, as a device whose port
// is not open is at its first failed poll, so that a record kept from an earlier run does not show
// the host a device online that this run has not read. A device with failLimit 0 is never
// reported offline.
void StoreUnopenedPortOffline(DevTable& table, NamedMutex& dbMutex, std::uint16_t first,
                              std::uint16_t last) {
    const DbMutexHold hold{dbMutex, true};
    if (!hold)
        return;
    for (std::uint32_t d = first; d <= last; ++d) {
        DevDataStruct record{};
        const auto device = static_cast<std::uint16_t>(d);
        if (table.GetDevStruct(device, &record) != 1 || record.enabled != 1 ||
            record.failLimit == 0 || !IsServedDeviceNumber(device))
            continue;
        table.recordBuffer = RecordBuffer{};
        table.recordBuffer.status = 1;
        table.SetDevData(dataRecord(device));
    }
}

// Opens the link's port with the line settings of device d's record, retrying every 3000 ms on
// the link's clock and showing each failed try in the device's grid row; firstFailure runs once,
// after the first try failed. False when the thread is to end instead (closing, host gone).
bool OpenPortWithRetry(PortLink& link, PortOwner& owner, std::uint16_t d,
                       const DevDataStruct& record, const std::function<void()>& firstFailure) {
    std::uint32_t tries = 0;
    const std::uint32_t row = static_cast<std::uint32_t>(d) + 1;
    while (!ReopenPort(link, record)) {
        if (owner.closing() || !HostMainWindowExists(link.host))
            return false;
        if (tries == 0)
            firstFailure();
        owner.setCell(row, GridColumn::Prompt,
                      formatText("COM%i open failed[%i]!", static_cast<int>(link.portNumber),
                                 static_cast<int>(tries)));
        owner.setCell(row, GridColumn::Status, "?");
        link.clock.sleepMs(kOpenRetryMs);
        if (tries < kOpenRetryShownMax)
            ++tries;
    }
    return true;
}

// A device numbered outside 1..1999 (in a table filled by other means than the table tool)
// would share records with other devices or with the on-demand record: it is not served, and
// the host and the grid are told which device it is.
void DropMisnumberedDevice(HostLink& host, Clock& clock, PortOwner& owner, std::uint16_t d) {
    const std::string message =
        formatText("device %u outside %u..%u: not served", unsigned{d},
                   unsigned{kFirstDeviceNumber}, unsigned{kLastDeviceNumber});
    CommMsgToHost(host, clock, kDriverName, message);
    owner.setCell(static_cast<std::uint32_t>(d) + 1, GridColumn::Prompt, message);
}

// Prepares device d: its own record, poll state, port (for the first enabled device) and extra
// configuration; drops it when it cannot be served (its state then has no record). False when
// the thread is to end.
bool SetUpDevice(PortContext& ctx, std::uint16_t d, std::uint16_t& enabledCount) {
    auto record = std::make_unique<DevDataStruct>();
    ctx.table->GetDevStruct(d, record.get());
    // A device of another port, or one switched off, is not the port's: it gets no state.
    if (record->enabled != 1)
        return true;
    DevPollState& state = ctx.devices.add(d);
    if (!IsServedDeviceNumber(d)) {
        DropMisnumberedDevice(ctx.env.host, ctx.env.clock, ctx.owner, d);
        return true;
    }
    state.record = std::move(record);
    DevDataStruct& rec = *state.record;
    state.failCount = 1;
    state.failLimit = rec.failLimit;
    state.readCount = 0;
    state.writeCount = 0;
    state.periodCounter = 100;
    const auto storeOffline = [&ctx] {
        StoreUnopenedPortOffline(*ctx.table, *ctx.dbMutex, ctx.firstDevice, ctx.lastDevice);
    };
    if (!ctx.link.port && !OpenPortWithRetry(ctx.link, ctx.owner, d, rec, storeOffline))
        return false;
    ++enabledCount;
    state.frameDelay = FrameDelayFromText(rec.delayText);
    state.ordinal = enabledCount;
    if (WritesOnRequest(rec))
        ctx.writesEnabled = true;
    state.periodFromTable = (rec.options & kOptionPeriodFromTable) != 0;
    if (const AreaKind* row = FindAreaKind(rec.areaKind); row && row->forcedAddressBase)
        rec.addressBase = *row->forcedAddressBase;
    if (rec.areaKind == kAreaSelfDefined &&
        !LoadSelfDefinedType(ctx.env.files, ctx.env.reportPath, d, state)) {
        rec.enabled = 0;
        --enabledCount;
    }
    if (rec.enabled == 1 && IsAddonKind(rec.areaKind)) {
        // An unusable entry drops the device but keeps its place in the count and its ordinal.
        rec.enabled = LoadAddonEntry(ctx.env.ini, ctx.env.reportPath, d, state) ? 1 : 0;
    }
    if (rec.enabled == 1) {
        const DecodedStation decoded = DecodeStation(rec.station);
        rec.station = decoded.station;
        state.crcOrder = decoded.crcOrder;
        if ((rec.options & kOptionDataLog) != 0)
            DataLogPrepare(ctx.link.traffic, d, kDriverName);
    }
    if (rec.enabled != 1) {
        state.record.reset();
        state.selfType.reset();
    }
    return true;
}

}  // namespace

bool SetUpPortThread(PortContext& ctx) {
    PortEnv& env = ctx.env;
    ctx.table = env.tables.openPortView(std::string(kDriverName), ctx.link.portNumber);
    ctx.owner.rearmLauncher(kLauncherRearmMs);
    if (!ctx.table)
        return false;
    ctx.firstDevice = ctx.table->firstDevice;
    ctx.lastDevice = ctx.table->lastDevice;
    if (ctx.firstDevice > ctx.lastDevice)
        return false;

    ctx.dbMutex = env.mutexes.createOrOpen(kDbMutexName);
    if (!ctx.dbMutex) {
        // The port cannot serve without the host's database mutex: say why, once.
        CommMsgToHost(env.host, env.clock, kDriverName, env.mutexes.lastError());
        return false;
    }
    ctx.link.commWindowPresent = CommWindowExists(env.host);
    ctx.devices.reset(ctx.firstDevice, ctx.lastDevice);
    ctx.resumeDev = ctx.firstDevice;

    std::uint16_t enabledCount = 0;
    for (std::uint32_t d = ctx.firstDevice; d <= ctx.lastDevice; ++d) {
        if (!SetUpDevice(ctx, static_cast<std::uint16_t>(d), enabledCount))
            return false;
    }
    // With nothing to serve the thread ends; its port is closed with the rest of its state.
    return enabledCount != 0;
}

void ReleasePortContext(PortContext& ctx) {
    ctx.devices.clear();
    ctx.dbMutex.reset();
    ctx.link.port.reset();
    ctx.table.reset();
}

}  // namespace dravensil
