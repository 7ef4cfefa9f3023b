#pragma once
// The status window's behaviour without its drawing: the grid model, the closing flag, the
// port-thread launcher, the host watchdog, the host's close and show requests and the close
// box. The Qt dialog (or any other view) forwards its events here and carries out the
// WindowActions asked of it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "app/GridModel.h"
#include "app/PortTable.h"
#include "app/TimerService.h"
#include "devtable/DevTable.h"
#include "link/HostWindows.h"
#include "link/PortOwner.h"
#include "platform/Clock.h"
#include "platform/HostConstants.h"
#include "platform/HostLink.h"

namespace dravensil {

inline constexpr int kLauncherTimer = 0;
inline constexpr int kCloseTimer = 1;
inline constexpr int kWatchdogTimer = 100;
inline constexpr std::uint32_t kFirstLaunchMs = 30;
inline constexpr std::uint32_t kWatchdogMs = 5000;
inline constexpr std::uint32_t kCloseDelayMs = 1000;

// Dialog results.
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;

// What the logic asks of the window. Called on the window thread.
class WindowActions {
public:
    virtual ~WindowActions() = default;
    // Shows the window at normal size and activates it (the host's show request).
    virtual void showRestored() = 0;
    // Shows the window as it is and brings it to the top (a second start).
    virtual void showOnTop() = 0;
    virtual void hideWindow() = 0;
    // Ends the dialog, and with it the process, with a result.
    virtual void endDialog(int result) = 0;
};

struct StatusWindowServices {
    HostLink& host;          // finds the host's main window
    Clock& clock;            // the sleeps of the final close
    TimerService& timers;    // the window's timers
    WindowActions& actions;  // the view
    // Runs a function on the window thread later (from any thread).
    std::function<void(std::function<void()>)> postToWindow;
    // Starts the port thread of a used port; the slot outlives the thread.
    std::function<void(const PortSlot&)> startPortThread;
    // A standby driver: the launcher starts no port thread until leadLater() is called.
    bool waitsForLead = false;
};

// Thread safety: PortOwner members from any thread; everything else on the window thread.
class StatusWindowLogic final : public PortOwner {
public:
    explicit StatusWindowLogic(StatusWindowServices services);

    // Builds the grid from the whole-driver view, marks the used ports, sets closing to 0 and
    // starts the launcher and the watchdog. False when the table holds no device: the dialog
    // then ends at once and no timer runs.
    bool start(DevTableFactory& tables, std::uint8_t language);

    void onTimer(int id);
    // A copy-data record from the host; the result goes back to the sender.
    std::int64_t onCopyData(std::uint64_t dwData, std::span<const std::uint8_t> bytes);
    // A second start asks to see this copy.
    void onShowRequest();
    // The title-bar close box or Close in the system menu.
    void onCloseBox();
    // The view reports each show and hide.
    void setVisible(bool visible) { visible_.store(visible); }

    // A standby driver was given leadership: the launcher starts the port threads from the
    // first used port on, on the window thread, unless fence() came first. Any thread; every
    // thread of an earlier lead must have ended.
    void leadLater();
    // Leadership was lost: every port thread sees closing from now on and ends, and the
    // launcher starts none until leadLater(). Any thread; a port thread the launcher starts
    // at the same moment is either not started or counted among those that must end.
    void fence();
    // After a fence, once every port thread has ended: each device shows "×" again, as at the
    // start (this driver reads it no more), so that none shows online unread. Any thread.
    void markUnread();
    // The standby state shown above the grid ("" when standby is off); any thread.
    void setStandbyText(std::string text);
    std::string standbyText() const;

    // True once shutdown has begun, and while a standby driver does not lead.
    bool closing() const override { return closing_.load() || fenced_.load(); }
    bool windowVisible() const override { return visible_.load(); }
    void setCell(std::uint32_t row, GridColumn column, std::string_view text) override;
    std::string cellText(std::uint32_t row, GridColumn column) const override;
    void rearmLauncher(std::uint32_t ms) override;

    GridModel& grid() { return grid_; }
    const PortTable& ports() const { return ports_; }

private:
    void lead();
    void launchNext();
    void beginClose();
    void finalClose();

    StatusWindowServices services_;
    GridModel grid_;
    PortTable ports_;
    int nextPort_ = -1;  // index of the last slot whose thread was started
    std::atomic<bool> closing_{false};
    std::atomic<bool> visible_{false};
    std::atomic<bool> fenced_{false};  // a standby driver that does not lead now
    std::mutex leadLock_;              // orders fence, lead and each launch; guards wantsLead_
    bool wantsLead_ = false;           // leadLater() came and no fence() since
    mutable std::mutex standbyLock_;   // guards standbyText_
    std::string standbyText_;
};

}  // namespace dravensil
