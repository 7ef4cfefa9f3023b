/*
 * Tests CTolvaneDlg, the Qt dialog over StatusWindowLogic, on the shared offscreen QApplication.
 * Dialog services come from fakes. By default the endpoint factory captures the bound title and
 * the host request handlers, so tests can call copyData and show directly without real messaging.
 * The start callback only records COM numbers, so the launcher chain moves on only when a test
 * re-arms it. The last test binds through a real UnixHostLink in a temporary directory and sends
 * the request from another thread.
 */
#include "app/qt/TolvaneDlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <future>

#include "QtTestApp.h"
#include "app/Tolvane.h"
#include "fakes/MemoryDevTable.h"
#include "fakes/RecordingHostLink.h"
#include "fakes/VirtualClock.h"
#include "platform/Clock.h"
#include "platform/posix/UnixHostLink.h"
#include "unit/app/TestDevices.h"

namespace dravensil {
namespace {

// An endpoint that only hands its handlers to the test.
class PipeEndpoint final : public Endpoint {
public:
    // The pipe gives the dialog a descriptor it can poll; nothing ever writes to it and dispatch
    // does nothing. If pipe fails, both ends are set to −1.
    PipeEndpoint() {
        if (pipe(fds_) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~PipeEndpoint() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    int pollFd() const override { return fds_[0]; }
    void dispatch() override {}

private:
    int fds_[2];
};

class TolvaneDlgTest : public ::testing::Test {
protected:
    TolvaneDlgTest() { qtTestApp(); }

    // An empty factory is replaced by one that records the title and handlers and returns a
    // PipeEndpoint.
    std::unique_ptr<CTolvaneDlg> makeDialog(std::uint8_t language, EndpointFactory bind = {}) {
        if (!bind) {
            bind = [this](EndpointOptions options, std::string&) -> std::unique_ptr<Endpoint> {
                boundTitle = options.title;
                handlers = options.handlers;
                return std::make_unique<PipeEndpoint>();
            };
        }
        return std::make_unique<CTolvaneDlg>(
            DialogServices{host, clock, table, std::move(bind),
                           [this](const PortSlot& slot) { started.push_back(slot.portNumber); }},
            language, driverTitle(language));
    }

    RecordingHostLink host;
    VirtualClock clock;
    MemoryDevTable table;
    std::vector<std::uint16_t> started;
    std::string boundTitle;
    EndpointHandlers handlers;
};

std::string text(const QTableWidgetItem* item) {
    return item == nullptr ? std::string("<none>") : item->text().toStdString();
}

// Unlike GridModel, the Qt table has no header row: device 0 is table row 0, and the disabled
// device's row 1 is hidden.
TEST_F(TolvaneDlgTest, GridShowsHeadersRowsWidthsAndHiddenRows) {
    table.putDevice(0, deviceOn("\\\\.\\COM3", 2005));
    table.putDevice(1, deviceOn("\\\\.\\COM4", 7, /*enabled=*/0));
    table.putDevice(2, deviceOn("\\\\.\\COM12", 1));
    auto dialog = makeDialog(2);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error)) << error;
    QTableWidget& grid = dialog->table();

    EXPECT_EQ(dialog->windowTitle().toStdString(), "Dravensil");
    EXPECT_EQ(boundTitle, "Dravensil");
    ASSERT_EQ(grid.columnCount(), 7);
    ASSERT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(text(grid.horizontalHeaderItem(0)), "DevNo");
    EXPECT_EQ(text(grid.horizontalHeaderItem(6)), "Prompt");
    EXPECT_EQ(text(grid.item(0, 0)), "[D1]");
    EXPECT_EQ(text(grid.item(0, 1)), "COM3");
    EXPECT_EQ(text(grid.item(0, 2)), "2005");
    EXPECT_EQ(text(grid.item(0, 3)), "×");
    EXPECT_FALSE(grid.isRowHidden(0));
    EXPECT_TRUE(grid.isRowHidden(1));
    EXPECT_EQ(text(grid.item(2, 1)), "COM12");

    const int dpiX = dialog->logicalDpiX();
    const int dpiY = dialog->logicalDpiY();
    // Widths use the rounding formula (twips × dpi + 720) / 1440, so at 96 DPI column 1 is 53
    // pixels.
    EXPECT_EQ(grid.columnWidth(1), (800 * dpiX + 720) / 1440);
    EXPECT_EQ(grid.columnWidth(6), (2950 * dpiX + 720) / 1440);
    EXPECT_EQ(grid.rowHeight(0), (380 * dpiY + 720) / 1440);
    EXPECT_EQ(grid.horizontalHeader()->height(), (400 * dpiY + 720) / 1440);
    EXPECT_EQ(grid.item(0, 6)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(grid.item(0, 2)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(grid.palette().color(QPalette::Base), QColor(255, 255, 255));
    EXPECT_TRUE(grid.horizontalHeader()->styleSheet().contains("#bfdbff"));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // 354 x 364 dialog units of a 9-point font (6 x 12 pixels at 96 DPI), inside the screen.
    EXPECT_EQ(dialog->width(), 354 * 6 * dpiX / 384);
    EXPECT_EQ(dialog->height(), 364 * 12 * dpiY / 768);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LT(dialog->x() + dialog->width(), screen.width());
    EXPECT_LT(dialog->y() + dialog->height(), screen.height());
}

TEST_F(TolvaneDlgTest, CellsWrittenByPortThreadsReachTheTable) {
    table.putDevice(0, deviceOn("\\\\.\\COM3", 1));
    auto dialog = makeDialog(0);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error));
    EXPECT_EQ(text(dialog->table().horizontalHeaderItem(0)), "设备号");
    // The cell is written on another thread; the test then calls redrawGrid before checking that
    // the text reached the item.
    std::thread writer([&] { dialog->logic().setCell(1, GridColumn::Read, "17"); });
    writer.join();
    dialog->redrawGrid();
    EXPECT_EQ(text(dialog->table().item(0, 4)), "17");
}

// COM1 starts first even though COM2 is device 0. The fake start does not re-arm, so COM2 waits
// until a port thread calls rearmLauncher.
TEST_F(TolvaneDlgTest, LauncherReArmedFromAPortThreadStartsTheNextPort) {
    table.putDevice(0, deviceOn("\\\\.\\COM2", 1));
    table.putDevice(1, deviceOn("\\\\.\\COM1", 1));
    auto dialog = makeDialog(1);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.empty(); }, 2000));
    QTest::qWait(100);
    EXPECT_EQ(started, std::vector<std::uint16_t>{1}) << "the next start waits for the re-arm";

    std::thread portThread([&] { dialog->logic().rearmLauncher(60); });
    portThread.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.size() == 2; }, 2000));
    EXPECT_EQ(started, (std::vector<std::uint16_t>{1, 2}));
}

// An empty table stops initialisation without setting any error text.
TEST_F(TolvaneDlgTest, EmptyTableEndsInitialisationWithoutError) {
    auto dialog = makeDialog(0);
    std::string error;
    EXPECT_FALSE(dialog->initDialog(error));
    EXPECT_EQ(error, "");
}

// When the factory returns no endpoint, initDialog fails and passes the factory's error text
// through unchanged.
TEST_F(TolvaneDlgTest, TitleThatCannotBeBoundEndsInitialisationWithItsReason) {
    table.putDevice(0, deviceOn("\\\\.\\COM3", 1));
    auto dialog = makeDialog(0, [](EndpointOptions, std::string& error) {
        error = "title in use";
        return std::unique_ptr<Endpoint>{};
    });
    std::string error;
    EXPECT_FALSE(dialog->initDialog(error));
    EXPECT_EQ(error, "title in use");
}

// showAtStart shows the window and then hides it by itself. After that the window no longer has
// the Tool flag, and a 2024 request with the driver name shows it again and keeps it shown.
TEST_F(TolvaneDlgTest, HidesAfterFirstShowAndComesBackOnRequest) {
    table.putDevice(0, deviceOn("\\\\.\\COM3", 1));
    auto dialog = makeDialog(1);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error));
    dialog->showAtStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 2000));
    EXPECT_FALSE(dialog->logic().windowVisible());
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::Tool)) << "a taskbar entry from now on";

    const std::string name("Dravensil", 10);
    handlers.copyData(2024, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->logic().windowVisible());
    QTest::qWait(20);
    EXPECT_TRUE(dialog->isVisible()) << "only the first show hides itself";
}

// Escape, both Enter keys, Alt+F4, Ctrl+F4 and close() only hide the window. Once a close request
// has arrived, close() finishes the dialog once with kResultCancel.
TEST_F(TolvaneDlgTest, CloseBoxEnterAndEscNeverEndTheRunningWindow) {
    table.putDevice(0, deviceOn("\\\\.\\COM3", 1));
    auto dialog = makeDialog(1);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    handlers.show();
    ASSERT_TRUE(dialog->isVisible());

    for (const auto& [key, mods] :
         {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_Return, Qt::NoModifier},
          std::pair{Qt::Key_Enter, Qt::KeypadModifier}, std::pair{Qt::Key_F4, Qt::AltModifier},
          std::pair{Qt::Key_F4, Qt::ControlModifier}}) {
        QTest::keyClick(dialog.get(), key, mods);
        EXPECT_TRUE(dialog->isVisible()) << key;
    }
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(finished.count(), 0);

    handlers.copyData(kCloseRequestCode, {});
    handlers.show();
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), kResultCancel);
}

// Each wheel message moves exactly one row, whatever its delta; a negative delta moves down, and
// the bar stops at 0.
TEST_F(TolvaneDlgTest, WheelScrollsOneRowPerMessage) {
    for (std::uint16_t d = 0; d < 40; ++d)
        table.putDevice(d, deviceOn("\\\\.\\COM1", 1));
    auto dialog = makeDialog(1);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error));
    handlers.show();
    QScrollBar* bar = dialog->table().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 3);
    QWidget* viewport = dialog->table().viewport();
    const QPointF at(10, 10);
    const auto wheel = [&](int delta) {
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    wheel(-360);
    EXPECT_EQ(bar->value(), 1) << "towards the user: one row down, whatever the delta";
    wheel(-120);
    EXPECT_EQ(bar->value(), 2);
    wheel(120);
    wheel(120);
    wheel(120);
    EXPECT_EQ(bar->value(), 0) << "never above the first row";
}

// The dialog binds a real endpoint, and a separate sender finds it by the language-1 title and
// sends the show request. After releaseEndpoint the title can no longer be found.
TEST_F(TolvaneDlgTest, HostRequestsArriveThroughTheRealHostLink) {
    char pattern[] = "/tmp/dravensil-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    UnixHostLink link(dir);
    table.putDevice(0, deviceOn("\\\\.\\COM3", 1));
    auto dialog = makeDialog(1, [&link](EndpointOptions options, std::string& error) {
        return link.createEndpoint(std::move(options), error);
    });
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error)) << error;
    dialog->showAtStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 2000));

    // The sender runs on its own thread while the main thread keeps processing Qt events in
    // qWaitFor, so the dialog can handle the request and the sender gets its answer of 0.
    auto sent = std::async(std::launch::async, [dir] {
        UnixHostLink sender(dir);
        const auto window = sender.findWindow("Dravensil-Driver");
        if (!window)
            return std::optional<std::int64_t>{};
        const std::string name("Dravensil", 10);
        return sender.sendCopyData(
            *window, 2024, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 3000));
    EXPECT_EQ(sent.get(), std::optional<std::int64_t>{0});

    dialog->releaseEndpoint();
    EXPECT_FALSE(link.findWindow("Dravensil-Driver")) << "the title is free again";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dravensil
