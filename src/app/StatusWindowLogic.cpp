/*
 * Holds the status window's behaviour and drives the view through WindowActions and TimerService.
 * Timers run the flow: the launcher starts one port thread per firing, the watchdog checks that
 * the host still runs, and the close timer ends the dialog. leadLock_ orders leadLater, fence and
 * each launch, so a standby driver's thread is either never started or counted among those the
 * fence stops. The closing_ and fenced_ flags are atomics that port threads read through
 * closing().
 */
#include "app/StatusWindowLogic.h"

#include <algorithm>
#include <utility>

#include "app/GridFill.h"
#include "link/Traffic.h"

namespace dravensil {

StatusWindowLogic::StatusWindowLogic(StatusWindowServices services)
    : services_(std::move(services)) {}

bool StatusWindowLogic::start(DevTableFactory& tables, std::uint8_t language) {
    {
        // The view lives only inside this block, so it is released before any timer starts.
        const std::unique_ptr<DevTable> view = tables.openDriverView(std::string(kDriverName));
        if (!view || !FillGrid(*view, language, this, grid_, ports_))
            return false;
    }
    closing_.store(false);
    // A standby driver starts fenced, so closing() is true for it and no launcher timer runs until
    // leadLater().
    fenced_.store(services_.waitsForLead);
    if (!services_.waitsForLead)
        services_.timers.setTimer(kLauncherTimer, kFirstLaunchMs);
    services_.timers.setTimer(kWatchdogTimer, kWatchdogMs);
    return true;
}

void StatusWindowLogic::onTimer(int id) {
    switch (id) {
        case kLauncherTimer:
            launchNext();
            break;
        case kWatchdogTimer:
            if (!services_.host.findWindow(kHostMainWindowTitle))
                beginClose();
            break;
        case kCloseTimer:
            finalClose();
            break;
        default:
            break;
    }
}

void StatusWindowLogic::lead() {
    {
        std::lock_guard hold(leadLock_);
        // A fence() that came after leadLater() cleared wantsLead_, so a lead posted before it
        // does nothing.
        if (closing_.load() || !wantsLead_)
            return;
        fenced_.store(false);
    }
    // nextPort_ goes back to -1, so the launcher begins again from the first used slot.
    nextPort_ = -1;
    services_.timers.setTimer(kLauncherTimer, kFirstLaunchMs);
}

void StatusWindowLogic::leadLater() {
    {
        std::lock_guard hold(leadLock_);
        wantsLead_ = true;
    }
    services_.postToWindow([this] { lead(); });
}

void StatusWindowLogic::fence() {
    {
        std::lock_guard hold(leadLock_);
        wantsLead_ = false;
        fenced_.store(true);
    }
    // Timers belong to the window thread, so the launcher is killed there, not on the calling
    // thread.
    services_.postToWindow([this] { services_.timers.killTimer(kLauncherTimer); });
}

void StatusWindowLogic::markUnread() {
    // The loop starts at row 1. Only rows whose Status cell holds text get "×"; empty cells stay
    // empty.
    for (std::uint32_t row = 1; row < grid_.rowCount(); ++row) {
        if (!grid_.cell(row, GridColumn::Status).empty())
            grid_.setCell(row, GridColumn::Status, "×");
    }
}

void StatusWindowLogic::setStandbyText(std::string text) {
    std::lock_guard hold(standbyLock_);
    standbyText_ = std::move(text);
}

std::string StatusWindowLogic::standbyText() const {
    std::lock_guard hold(standbyLock_);
    return standbyText_;
}

void StatusWindowLogic::launchNext() {
    // Each firing starts at most one thread. The next launch waits for rearmLauncher, which posts
    // a new setTimer to the window thread.
    services_.timers.killTimer(kLauncherTimer);
    std::lock_guard hold(leadLock_);
    // The check is made under leadLock_, so a fence either comes before it and no thread starts,
    // or after the start and sees that thread.
    if (fenced_.load())
        return;
    for (int i = nextPort_ + 1; i < static_cast<int>(kPortSlotCount); ++i) {
        const PortSlot& slot = ports_.slot(static_cast<std::size_t>(i));
        if (slot.portNumber != 0) {
            nextPort_ = i;
            services_.startPortThread(slot);
            return;
        }
    }
}

void StatusWindowLogic::beginClose() {
    closing_.store(true);
    services_.timers.setTimer(kCloseTimer, kCloseDelayMs);
}

void StatusWindowLogic::finalClose() {
    services_.timers.killTimer(kCloseTimer);
    // Six sleeps of 50, 40, 30, 20, 10 and 0 ms, 150 ms in all, before the dialog ends with
    // kResultOk.
    for (const std::uint32_t ms : {50u, 40u, 30u, 20u, 10u, 0u})
        services_.clock.sleepMs(ms);
    services_.actions.endDialog(kResultOk);
}

std::int64_t StatusWindowLogic::onCopyData(std::uint64_t dwData,
                                           std::span<const std::uint8_t> bytes) {
    // Every record is answered with 0. Only a show request whose text equals kDriverName shows the
    // window.
    if (dwData == kCloseRequestCode) {
        beginClose();
    } else if (dwData == kShowRequestCode) {
        // The text ends at its first zero byte, or at the end of the record when it has none.
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<std::size_t>(end - bytes.begin()));
        if (text == kDriverName)
            services_.actions.showRestored();
    }
    return 0;
}

void StatusWindowLogic::onShowRequest() {
    services_.actions.showOnTop();
}

void StatusWindowLogic::onCloseBox() {
    services_.actions.hideWindow();
    // Outside shutdown the close box only hides the window. During shutdown it waits 200 ms and
    // ends with kResultCancel.
    if (closing_.load()) {
        services_.clock.sleepMs(200);
        services_.actions.endDialog(kResultCancel);
    }
}

void StatusWindowLogic::setCell(std::uint32_t row, GridColumn column, std::string_view text) {
    grid_.setCell(row, column, text);
}

std::string StatusWindowLogic::cellText(std::uint32_t row, GridColumn column) const {
    return grid_.cell(row, column);
}

void StatusWindowLogic::rearmLauncher(std::uint32_t ms) {
    services_.postToWindow([this, ms] { services_.timers.setTimer(kLauncherTimer, ms); });
}

}  // namespace dravensil
