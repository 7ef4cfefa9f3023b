/*
 * Tests StatusWindowLogic with virtual timers, a virtual clock and recorded window actions. A post
 * callback counts each post and runs it at once. The start callback records each port it is given
 * and re-arms the launcher for 60 ms, as a port thread does. start schedules the first launch for
 * 30 ms. Each launcher tick starts the next used port in ascending order, and the chain ends at
 * the first tick that finds no port. A watchdog timer checks the host window every 5000 ms. A
 * close request, or the loss of the host window, sets closing, and the dialog ends 1000 ms after
 * the last such event.
 */
#include "app/StatusWindowLogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestDevices.h"
#include "VirtualTimers.h"
#include "fakes/MemoryDevTable.h"
#include "fakes/RecordingHostLink.h"
#include "fakes/VirtualClock.h"
#include "platform/Clock.h"

namespace dravensil {
namespace {

// Logs every action in call order, with endDialog's result appended, so tests can compare the
// whole sequence.
class RecordingActions final : public WindowActions {
public:
    void showRestored() override { log.push_back("showRestored"); }
    void showOnTop() override { log.push_back("showOnTop"); }
    void hideWindow() override { log.push_back("hide"); }
    void endDialog(int result) override { log.push_back("end " + std::to_string(result)); }
    std::vector<std::string> log;
};

struct Started {
    std::uint16_t port;  // COM number of the started thread
    std::uint64_t atMs;  // virtual time of the start
    PortOwner* owner;    // the owner handed to the thread
};

class StatusWindowLogicTest : public ::testing::Test {
protected:
    // The host main window must exist or the watchdog would start closing; timer firings are
    // routed straight into the logic.
    StatusWindowLogicTest() {
        host.addWindow(std::string(kHostMainWindowTitle), 0);
        timers.setHandler([this](int id) { logic.onTimer(id); });
    }

    // Each started port thread re-arms the launcher as its first act, as a real one does.
    void startPortThread(const PortSlot& slot) {
        started.push_back({slot.portNumber, timers.now(), slot.owner});
        slot.owner->rearmLauncher(60);
    }

    // Passes the text's bytes without a terminator, so cases that need a NUL build it into the
    // string explicitly.
    std::int64_t sendCopyData(std::uint64_t dwData, std::string_view text) {
        return logic.onCopyData(dwData,
                                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    RecordingHostLink host;
    VirtualClock clock;
    VirtualTimers timers;
    RecordingActions actions;
    MemoryDevTable table;
    std::vector<Started> started;
    int posts = 0;
    StatusWindowLogic logic{
        StatusWindowServices{host, clock, timers, actions,
                             [this](std::function<void()> fn) {
                                 ++posts;
                                 fn();
                             },
                             [this](const PortSlot& slot) { startPortThread(slot); }}};
};

// COM5, COM2 twice, "COM3" without the prefix, COM0, a disabled COM1 and COM256 leave three used
// ports, 2, 5 and 256. Each starts once, at 30, 90 and 150 ms.
TEST_F(StatusWindowLogicTest, OneThreadPerUsedPortInAscendingOrder60MsApart) {
    table.putDevice(0, deviceOn("\\\\.\\COM5", 1));
    table.putDevice(1, deviceOn("\\\\.\\COM2", 2));
    table.putDevice(2, deviceOn("\\\\.\\COM2", 3));
    table.putDevice(3, deviceOn("COM3", 4));
    table.putDevice(4, deviceOn("\\\\.\\COM0", 5));
    table.putDevice(5, deviceOn("\\\\.\\COM1", 6, /*enabled=*/0));
    table.putDevice(6, deviceOn("\\\\.\\COM256", 7));
    ASSERT_TRUE(logic.start(table, 0));
    EXPECT_FALSE(logic.closing());

    timers.advance(29);
    EXPECT_TRUE(started.empty());
    timers.advance(1000);

    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].port, 2);
    // The first start comes 30 ms after start, which is why advancing 29 ms started nothing.
    EXPECT_EQ(started[0].atMs, 30u);
    EXPECT_EQ(started[1].port, 5);
    EXPECT_EQ(started[1].atMs, 90u);
    EXPECT_EQ(started[2].port, 256);
    EXPECT_EQ(started[2].atMs, 150u);
    EXPECT_EQ(started[0].owner, &logic);
    // One post for each of the three re-arms shows the re-arm is sent to the window thread rather
    // than run on the port thread.
    EXPECT_EQ(posts, 3) << "the re-arm goes through the window thread";
    // The re-arm after COM256 leads to a tick with no port left, which kills the launcher.
    EXPECT_FALSE(timers.running(kLauncherTimer)) << "the chain ends at the first empty tick";
}

// A device with no valid port leaves the launcher stopped while the watchdog keeps running, and
// nothing closes.
TEST_F(StatusWindowLogicTest, NoUsedPortStartsNothingAndKeepsRunning) {
    table.putDevice(0, deviceOn("COM3", 1));
    ASSERT_TRUE(logic.start(table, 0));
    timers.advance(20000);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(timers.running(kLauncherTimer));
    EXPECT_TRUE(timers.running(kWatchdogTimer));
    EXPECT_FALSE(logic.closing());
    EXPECT_TRUE(actions.log.empty());
}

// start returns false on an empty table and sets neither timer, so nothing fires later.
TEST_F(StatusWindowLogicTest, EmptyTableEndsStartWithoutTimers) {
    EXPECT_FALSE(logic.start(table, 0));
    EXPECT_FALSE(timers.running(kLauncherTimer));
    EXPECT_FALSE(timers.running(kWatchdogTimer));
    timers.advance(10000);
    EXPECT_TRUE(started.empty());
}

// Requests at 100 and 700 ms; the end comes at 1700 ms, 1000 ms after the second one. endDialog(1)
// runs only once, and the clock shows 150 ms of sleeps just before it.
TEST_F(StatusWindowLogicTest, RepeatedCloseRequestClosesOnce1000MsAfterTheLast) {
    table.putDevice(0, deviceOn("COM3", 1));
    ASSERT_TRUE(logic.start(table, 0));
    timers.advance(100);
    EXPECT_EQ(sendCopyData(kCloseRequestCode, ""), 0);
    EXPECT_TRUE(logic.closing());
    timers.advance(600);
    sendCopyData(kCloseRequestCode, "");
    timers.advance(999);
    EXPECT_TRUE(actions.log.empty());
    const std::uint64_t sleptBefore = clock.elapsedMs();
    timers.advance(1);
    EXPECT_EQ(actions.log, std::vector<std::string>{"end 1"});
    EXPECT_EQ(clock.elapsedMs() - sleptBefore, 150u) << "sleeps 50, 40, 30, 20, 10, 0";
    timers.advance(10000);
    EXPECT_EQ(actions.log, std::vector<std::string>{"end 1"});
}

// Watchdog ticks fall at 5000, 10000 and 15000 ms. The window goes at 12000 ms, so closing begins
// at 15000 ms and the end follows at 16000 ms.
TEST_F(StatusWindowLogicTest, WatchdogClosesASecondAfterTheHostWindowIsGone) {
    table.putDevice(0, deviceOn("COM3", 1));
    ASSERT_TRUE(logic.start(table, 0));
    timers.advance(12000);
    EXPECT_FALSE(logic.closing());
    host.removeWindow(kHostMainWindowTitle);
    timers.advance(2999);
    EXPECT_FALSE(logic.closing()) << "the watchdog looks every 5000 ms";
    timers.advance(1);
    EXPECT_TRUE(logic.closing());
    timers.advance(999);
    EXPECT_TRUE(actions.log.empty());
    timers.advance(1);
    EXPECT_EQ(actions.log, std::vector<std::string>{"end 1"});
}

TEST_F(StatusWindowLogicTest, ShowRequestNeedsCode2024AndExactlyTheDriverName) {
    struct Case {
        std::uint64_t dwData;
        std::string bytes;
        bool shows;
    };
    // Code 2024 and the bytes "Dravensil" are needed, and anything after a NUL is ignored. Another
    // case or length, empty bytes or another code show nothing; every case answers 0 and none
    // begins closing.
    const Case cases[] = {
        {2024, std::string("Dravensil\0", 10), true},
        {2024, "Dravensil", true},
        {2024, std::string("Dravensil\0tail", 14), true},
        {2024, "Dravensil-Driver", false},
        {2024, "dravensil", false},
        {2024, "", false},
        {2025, std::string("Dravensil\0", 10), false},
        {711211, "Dravensil", false},
    };
    for (const Case& c : cases) {
        actions.log.clear();
        EXPECT_EQ(sendCopyData(c.dwData, c.bytes), 0);
        EXPECT_EQ(actions.log,
                  c.shows ? std::vector<std::string>{"showRestored"} : std::vector<std::string>{})
            << c.dwData << " " << c.bytes;
        EXPECT_FALSE(logic.closing());
    }
}

// Before closing, the close box only hides the window and does not sleep. While closing it hides,
// sleeps 200 ms on the clock and ends with result 2.
TEST_F(StatusWindowLogicTest, CloseBoxHidesAndEndsOnlyWhileClosing) {
    logic.onCloseBox();
    EXPECT_EQ(actions.log, std::vector<std::string>{"hide"});
    EXPECT_EQ(clock.elapsedMs(), 0u);

    actions.log.clear();
    sendCopyData(kCloseRequestCode, "");
    logic.onCloseBox();
    EXPECT_EQ(actions.log, (std::vector<std::string>{"hide", "end 2"}));
    EXPECT_EQ(clock.elapsedMs(), 200u);
}

// A show request uses showOnTop, while a 2024 copy-data request uses showRestored.
TEST_F(StatusWindowLogicTest, SecondStartShowsWithoutRestoring) {
    logic.onShowRequest();
    EXPECT_EQ(actions.log, std::vector<std::string>{"showOnTop"});
}

// Row 1 belongs to device 0. Row 99 lies outside the table, so writing it changes nothing and
// reading it gives an empty text.
TEST_F(StatusWindowLogicTest, PortThreadsWriteAndReadTheirCells) {
    table.putDevice(0, deviceOn("\\\\.\\COM1", 1));
    ASSERT_TRUE(logic.start(table, 1));
    PortOwner& owner = logic;
    owner.setCell(1, GridColumn::Status, "√");
    EXPECT_EQ(owner.cellText(1, GridColumn::Status), "√");
    owner.setCell(99, GridColumn::Status, "?");
    EXPECT_EQ(owner.cellText(99, GridColumn::Status), "");
    logic.setVisible(true);
    EXPECT_TRUE(owner.windowVisible());
}

}  // namespace
}  // namespace dravensil
