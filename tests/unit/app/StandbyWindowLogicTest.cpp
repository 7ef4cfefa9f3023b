// The status window of a standby driver: no port thread before it leads, every thread told to
// end when it stops leading, and the launcher's chain from the first port again at each lead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestDevices.h"
#include "VirtualTimers.h"
#include "app/StatusWindowLogic.h"
#include "fakes/MemoryDevTable.h"
#include "fakes/RecordingHostLink.h"
#include "fakes/VirtualClock.h"

namespace dravensil {
namespace {

class NoActions final : public WindowActions {
public:
    void showRestored() override {}
    void showOnTop() override {}
    void hideWindow() override {}
    void endDialog(int) override {}
};

class StandbyWindowLogicTest : public ::testing::Test {
protected:
    StandbyWindowLogicTest() {
        host.addWindow(std::string(kHostMainWindowTitle), 0);
        timers.setHandler([this](int id) { logic.onTimer(id); });
        table.putDevice(0, deviceOn("\\\\.\\COM2", 1));
        table.putDevice(1, deviceOn("\\\\.\\COM5", 2));
    }

    RecordingHostLink host;
    VirtualClock clock;
    VirtualTimers timers;
    NoActions actions;
    MemoryDevTable table;
    std::vector<std::uint16_t> started;  // COM numbers, in start order
    bool deferPosts = false;             // posts wait in posted until the test runs them
    std::vector<std::function<void()>> posted;
    StatusWindowLogic logic{StatusWindowServices{host, clock, timers, actions,
                                                 [this](std::function<void()> fn) {
                                                     if (deferPosts)
                                                         posted.push_back(std::move(fn));
                                                     else
                                                         fn();
                                                 },
                                                 [this](const PortSlot& slot) {
                                                     started.push_back(slot.portNumber);
                                                     slot.owner->rearmLauncher(60);
                                                 },
                                                 /*waitsForLead=*/true}};
};

TEST_F(StandbyWindowLogicTest, NoPortThreadUntilItLeadsThenEveryPortFromTheFirst) {
    ASSERT_TRUE(logic.start(table, 1));
    timers.advance(20000);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(logic.closing()) << "a thread started now would end at once";
    EXPECT_TRUE(timers.running(kWatchdogTimer)) << "the host watch runs while it waits";

    logic.leadLater();
    EXPECT_FALSE(logic.closing());
    timers.advance(1000);
    EXPECT_EQ(started, (std::vector<std::uint16_t>{2, 5}));

    // Leadership lost: every thread sees closing; led again: the chain starts over.
    logic.fence();
    EXPECT_TRUE(logic.closing());
    timers.advance(1000);
    EXPECT_EQ(started.size(), 2u);
    logic.leadLater();
    timers.advance(1000);
    EXPECT_EQ(started, (std::vector<std::uint16_t>{2, 5, 2, 5}));
}

TEST_F(StandbyWindowLogicTest, AfterAFenceNoDeviceShowsAStatusItNoLongerReads) {
    ASSERT_TRUE(logic.start(table, 1));
    logic.leadLater();
    timers.advance(1000);
    logic.setCell(1, GridColumn::Status, "√");
    logic.fence();
    logic.markUnread();
    EXPECT_EQ(logic.cellText(1, GridColumn::Status), "×");
    EXPECT_EQ(logic.cellText(2, GridColumn::Status), "×");
}

TEST_F(StandbyWindowLogicTest, AFenceInTheMiddleOfTheChainStartsNoFurtherPort) {
    ASSERT_TRUE(logic.start(table, 1));
    logic.leadLater();
    timers.advance(30);
    ASSERT_EQ(started, (std::vector<std::uint16_t>{2}));
    logic.fence();
    timers.advance(1000);
    EXPECT_EQ(started, (std::vector<std::uint16_t>{2}));
}

// The watch gives leadership and loses it again before the window thread has run the lead.
TEST_F(StandbyWindowLogicTest, AFenceBeforeThePostedLeadRunsStartsNothing) {
    ASSERT_TRUE(logic.start(table, 1));
    deferPosts = true;
    logic.leadLater();
    logic.fence();
    for (const auto& fn : posted)
        fn();
    timers.advance(1000);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(logic.closing());
}

TEST_F(StandbyWindowLogicTest, NoLeadOnceClosingHasBegun) {
    ASSERT_TRUE(logic.start(table, 1));
    logic.onCopyData(kCloseRequestCode, {});
    logic.leadLater();
    timers.advance(500);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(logic.closing());
}

}  // namespace
}  // namespace dravensil
