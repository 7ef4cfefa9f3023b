/*
 * Drives the Win32 status dialog over an in-memory device table, a recording host link and a
 * virtual clock, and checks what its list view shows, how the window is placed and styled, how it
 * answers the host's copy-data requests, and how port threads and timers reach the window thread.
 * Each test builds the dialog with makeDialog or threeDevices, and initDialog has to succeed
 * before the window is used. Messages run only inside pumpUntil, which hands each one to the
 * dialog's handleMessage, so timer and posted work takes effect only while a test pumps.
 */
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PumpMessages.h"
#include "app/GridLayout.h"
#include "app/Tolvane.h"
#include "app/win32/TolvaneDlg.h"
#include "fakes/MemoryDevTable.h"
#include "fakes/RecordingHostLink.h"
#include "fakes/VirtualClock.h"
#include "platform/Clock.h"
#include "platform/win32/Wide.h"
#include "unit/app/TestDevices.h"

namespace dravensil {
namespace {

using win32::CTolvaneDlg;

// The fakes are members, so they live as long as each test's fixture.
class StatusDialogTest : public ::testing::Test {
protected:
    // The start callback appends the port number of each slot it is given, so a test can check
    // which ports were started and in what order.
    std::unique_ptr<CTolvaneDlg> makeDialog(std::uint8_t language) {
        return std::make_unique<CTolvaneDlg>(
            win32::DialogServices{
                host, clock, table,
                [this](const PortSlot& slot) { started.push_back(slot.portNumber); }},
            language, driverTitle(language));
    }

    // A dialog over three devices, the second one not enabled, initialised.
    std::unique_ptr<CTolvaneDlg> threeDevices(std::uint8_t language) {
        // Slot 1 is disabled and gets no row, so slots 0 and 2 become list items 0 and 1, shown as
        // [D1] and [D3].
        table.putDevice(0, deviceOn("\\\\.\\COM3", 2005));
        table.putDevice(1, deviceOn("\\\\.\\COM4", 7, /*enabled=*/0));
        table.putDevice(2, deviceOn("\\\\.\\COM12", 1));
        auto dialog = makeDialog(language);
        std::string error;
        EXPECT_TRUE(dialog->initDialog(error)) << error;
        return dialog;
    }

    RecordingHostLink host;
    VirtualClock clock;
    MemoryDevTable table;
    std::vector<std::uint16_t> started;
};

// Grid column c is list-view column c + 1.
std::string cellText(HWND list, int item, int column) {
    wchar_t text[256] = {};
    // Grid columns are shifted by one because list-view column 0 is kept at zero width. Text
    // longer than 255 characters would be cut here.
    ListView_GetItemText(list, item, column + 1, text, 256);
    return win32::utf8Of(text);
}

// Fills the caller's 64-character buffer and returns the column's text, format and width together,
// with the same one-column shift as cellText.
LVCOLUMNW columnOf(HWND list, int column, wchar_t (&text)[64]) {
    LVCOLUMNW lv{};
    lv.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
    lv.pszText = text;
    lv.cchTextMax = 64;
    ListView_GetColumn(list, column + 1, &lv);
    return lv;
}

std::string headerText(HWND list, int column) {
    wchar_t text[64] = {};
    columnOf(list, column, text);
    return win32::utf8Of(text);
}

std::string windowTitle(HWND window) {
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    return win32::utf8Of(text);
}

// The vertical screen DPI, used to turn the dialog's twip sizes into expected pixel sizes.
int screenDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int heightOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect.bottom - rect.top;
}

// Reads the composed screen, so the window must be visible and drawn first; showAsTheHostAsks does
// that.
COLORREF screenPixel(int x, int y) {
    const HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return colour;
}

void sendCopyData(HWND window, ULONG_PTR code, const std::string& bytes) {
    COPYDATASTRUCT data{code, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
    // SendMessageW returns only after the dialog has handled the request, so a test can check the
    // window's state right after this call.
    SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// Shows the window, lets it hide itself at its first paint, and shows it again as the host
// asks (copy-data 2024), waiting until it has been drawn.
void showAsTheHostAsks(CTolvaneDlg& dialog) {
    ShowWindow(dialog.window(), SW_SHOW);
    ASSERT_TRUE(pumpUntil(dialog, [&] { return !IsWindowVisible(dialog.window()); }));
    // These ten bytes include the terminating zero, as host-window sends its name;
    // ShowRequestNeedsTheDriverNameExactly shows that nine bytes without it also work.
    sendCopyData(dialog.window(), 2024, std::string("Dravensil", 10));
    ASSERT_TRUE(IsWindowVisible(dialog.window()));
    UpdateWindow(dialog.window());
    // The condition is never true, so this simply pumps for 200 ms to let painting finish, and the
    // false result is ignored.
    pumpUntil(
        dialog, [] { return false; }, std::chrono::milliseconds(200));
}

TEST_F(StatusDialogTest, GridShowsTheServedDevicesWithTheirTextsWidthsAndAlignments) {
    auto dialog = threeDevices(2);
    const HWND list = dialog->grid().window();

    EXPECT_EQ(windowTitle(dialog->window()), "Dravensil");
    // Three devices in the table, but the disabled one has no item.
    ASSERT_EQ(ListView_GetItemCount(list), 2) << "the device not enabled has no row";
    const std::vector<std::string> first{"[D1]", "COM3", "2005", "×", "0", "0", ""};
    for (int c = 0; c < kGridColumnCount; ++c)
        EXPECT_EQ(cellText(list, 0, c), first[c]) << "column " << c;
    EXPECT_EQ(cellText(list, 1, 0), "[D3]");
    EXPECT_EQ(cellText(list, 1, 1), "COM12");
    // Rows are named by device number: device 2 has no item, and device 3 is item 1.
    EXPECT_EQ(dialog->grid().itemOfRow(2), -1);
    EXPECT_EQ(dialog->grid().itemOfRow(3), 1);

    const std::vector<std::string> english{"DevNo", "ComPort", "StnNo", "Status",
                                           "Read",  "Write",   "Prompt"};
    const int dpi = screenDpi();
    for (int c = 0; c < kGridColumnCount; ++c) {
        const auto column = static_cast<GridColumn>(c);
        wchar_t text[64] = {};
        const LVCOLUMNW lv = columnOf(list, c, text);
        EXPECT_EQ(win32::utf8Of(text), english[c]);
        // The expected width is the column's twip width, which depends on the scrollbar width,
        // converted at the screen DPI.
        EXPECT_EQ(lv.cx,
                  twipsToPixels(columnWidthTwips(column, GetSystemMetrics(SM_CXVSCROLL)), dpi))
            << "column " << c;
        // Column 6 (Prompt) is left-aligned; every other column is centred.
        EXPECT_EQ(lv.fmt & LVCFMT_JUSTIFYMASK, c == 6 ? LVCFMT_LEFT : LVCFMT_CENTER);
    }
    EXPECT_EQ(ListView_GetColumnWidth(list, 0), 0) << "the empty first list-view column";

    RECT row{};
    ASSERT_TRUE(ListView_GetItemRect(list, 0, &row, LVIR_BOUNDS));
    // Rows are 380 twips high and the header 400 twips, each converted at the screen DPI.
    EXPECT_EQ(row.bottom - row.top, twipsToPixels(380, dpi));
    EXPECT_EQ(heightOf(dialog->grid().header()), twipsToPixels(400, dpi));
}

TEST_F(StatusDialogTest, HeadersFollowTheHostLanguage) {
    auto dialog = threeDevices(0);
    const HWND list = dialog->grid().window();
    // Language 0 gives the Chinese title and headers, while languages 1 and 2 give the English
    // headers.
    EXPECT_EQ(windowTitle(dialog->window()), "Dravensil驱动程序");
    EXPECT_EQ(headerText(list, 0), "设备号");
    EXPECT_EQ(headerText(list, 6), "提示");
}

TEST_F(StatusDialogTest, WindowIsPlacedTopmostWithoutTaskbarButtonUntilItFirstHides) {
    auto dialog = threeDevices(1);
    const HWND window = dialog->window();
    RECT frame{};
    GetWindowRect(window, &frame);
    // The expected position comes from placeWindow, given the frame size and the screen size.
    const WindowPos expected =
        placeWindow(frame.right - frame.left, frame.bottom - frame.top,
                    GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(frame.left, expected.x);
    EXPECT_EQ(frame.top, expected.y);
    const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
    // Before its first hide the window is topmost and a tool window, with no taskbar button.
    EXPECT_NE(ex & WS_EX_TOPMOST, 0);
    EXPECT_NE(ex & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(ex & WS_EX_APPWINDOW, 0);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_NE(style & WS_THICKFRAME, 0);

    ShowWindow(window, SW_SHOW);
    // The first paint hides the window; from then on the extended style changes to give it a
    // taskbar button.
    ASSERT_TRUE(pumpUntil(*dialog, [&] { return !IsWindowVisible(window); }))
        << "the window hides itself at its first paint";
    EXPECT_FALSE(dialog->logic().windowVisible());
    const LONG_PTR later = GetWindowLongPtrW(window, GWL_EXSTYLE);
    EXPECT_EQ(later & WS_EX_TOOLWINDOW, 0);
    EXPECT_NE(later & WS_EX_APPWINDOW, 0) << "a taskbar button from now on";
}

TEST_F(StatusDialogTest, HeaderAndCellsAreDrawnInTheGridColours) {
    auto dialog = threeDevices(1);
    showAsTheHostAsks(*dialog);
    const HWND list = dialog->grid().window();

    // The header row in the fixed colour, a cell of a device row in the background colour.
    RECT header{};
    GetWindowRect(dialog->grid().header(), &header);
    // Samples a point in the header two pixels past the end of column 1 and six above its middle,
    // where no header text should be drawn.
    EXPECT_EQ(screenPixel(header.left + 2 + ListView_GetColumnWidth(list, 1),
                          (header.top + header.bottom) / 2 - 6),
              kBackColorFixed);
    RECT cell{};
    // Subitem 7 is grid column 6, the Prompt cell, which is empty in the first row, so the point
    // near its right edge shows background only.
    ListView_GetSubItemRect(list, 0, 7, LVIR_BOUNDS, &cell);
    POINT inside{cell.right - 4, cell.top + 3};
    ClientToScreen(list, &inside);
    EXPECT_EQ(screenPixel(inside.x, inside.y), kBackColorBkg);
    EXPECT_EQ(ListView_GetBkColor(list), kBackColorBkg);

    // The grid's own custom draw asks for each row and gives it black on the background.
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.hwndFrom = list;
    draw.nmcd.hdr.code = static_cast<UINT>(NM_CUSTOMDRAW);
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    EXPECT_EQ(SendMessageW(dialog->window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw)),
              CDRF_NOTIFYITEMDRAW);
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.clrTextBk = RGB(1, 2, 3);
    SendMessageW(dialog->window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw));
    EXPECT_EQ(draw.clrTextBk, kBackColorBkg);
    EXPECT_EQ(draw.clrText, RGB(0, 0, 0));
}

TEST_F(StatusDialogTest, CellsWrittenByPortThreadsReachTheList) {
    auto dialog = threeDevices(1);
    // The cells are written from another thread and the thread is joined before any pumping, so
    // only the redraw timer running inside pumpUntil can carry them into the list.
    std::thread portThread([&] {
        dialog->logic().setCell(1, GridColumn::Read, "17");
        dialog->logic().setCell(1, GridColumn::Status, "√");
        // Device 2 has no row, so this text must not appear and the item count stays at 2.
        dialog->logic().setCell(2, GridColumn::Prompt, "hidden row");
        dialog->logic().setCell(3, GridColumn::Prompt, "No.response");
    });
    portThread.join();
    const HWND list = dialog->grid().window();
    ASSERT_TRUE(pumpUntil(*dialog, [&] { return cellText(list, 0, 4) == "17"; }))
        << "the redraw timer copies the cells";
    EXPECT_EQ(cellText(list, 0, 3), "√");
    // Device 3's prompt reaches item 1, column 6.
    EXPECT_EQ(cellText(list, 1, 6), "No.response");
    EXPECT_EQ(ListView_GetItemCount(list), 2);
}

TEST_F(StatusDialogTest, TableWithoutDevicesEndsTheDialogAtOnce) {
    // No devices are put in the table: initDialog fails with an empty error and ends the dialog
    // with kResultOk.
    auto dialog = makeDialog(0);
    std::string error;
    EXPECT_FALSE(dialog->initDialog(error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(dialog->ended());
    EXPECT_EQ(dialog->result(), kResultOk);
}

TEST_F(StatusDialogTest, ShowRequestNeedsTheDriverNameExactly) {
    auto dialog = threeDevices(1);
    const HWND window = dialog->window();
    ShowWindow(window, SW_SHOW);
    ASSERT_TRUE(pumpUntil(*dialog, [&] { return !IsWindowVisible(window); }));
    // Code 2024 shows the window only for the exact name, so a different name or different letter
    // case leaves it hidden, and code 2025 does nothing.
    for (const std::string& other : {std::string("Dravensil-Driver"), std::string("dravensil")}) {
        sendCopyData(window, 2024, other);
        EXPECT_FALSE(IsWindowVisible(window)) << other;
    }
    sendCopyData(window, 2025, "Dravensil");
    EXPECT_FALSE(IsWindowVisible(window));
    sendCopyData(window, 2024, "Dravensil");
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(dialog->logic().windowVisible());
}

TEST_F(StatusDialogTest, EnterEscAndTheCloseBoxNeverEndTheRunningDriver) {
    auto dialog = threeDevices(1);
    showAsTheHostAsks(*dialog);
    const HWND window = dialog->window();
    // Enter and Esc sent to the grid leave the window shown, and the close box only hides it while
    // the driver runs.
    for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        MSG press{dialog->grid().window(), WM_KEYDOWN, key, 0, 0, {}};
        dialog->handleMessage(press);
        EXPECT_TRUE(IsWindowVisible(window)) << key;
    }
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window)) << "the close box hides the window";
    EXPECT_FALSE(dialog->ended());

    // After copy-data 711214 the dialog is closing, and the close box then ends it with
    // kResultCancel.
    sendCopyData(window, 711214, "");
    EXPECT_TRUE(dialog->logic().closing());
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(dialog->ended()) << "closing: the close box ends the dialog";
    EXPECT_EQ(dialog->result(), kResultCancel);
}

TEST_F(StatusDialogTest, WindowTimersStartThePortsAndEndTheDialogAfterTheCloseRequest) {
    table.putDevice(0, deviceOn("\\\\.\\COM2", 1));
    table.putDevice(1, deviceOn("\\\\.\\COM1", 1));
    auto dialog = makeDialog(1);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error)) << error;
    // Only one port, number 1, is started by the first timer.
    ASSERT_TRUE(pumpUntil(*dialog, [&] { return !started.empty(); }));
    EXPECT_EQ(started, std::vector<std::uint16_t>{1});

    // rearmLauncher is called off the window thread, and the second start happens only once the
    // window thread pumps.
    std::thread portThread([&] { dialog->logic().rearmLauncher(60); });
    portThread.join();
    ASSERT_TRUE(pumpUntil(*dialog, [&] { return started.size() == 2; }))
        << "the re-arm is posted to the window thread";
    EXPECT_EQ(started, (std::vector<std::uint16_t>{1, 2}));

    // The close request does not end the dialog at once; a close timer ends it later, with
    // kResultOk rather than the close box's kResultCancel.
    sendCopyData(dialog->window(), 711214, "");
    EXPECT_FALSE(dialog->ended());
    ASSERT_TRUE(pumpUntil(*dialog, [&] { return dialog->ended(); }))
        << "the close timer ends the dialog";
    EXPECT_EQ(dialog->result(), kResultOk);
}

TEST_F(StatusDialogTest, WheelOverTheGridScrollsOneRowPerMessage) {
    // Sixty devices give more rows than fit, so the list can scroll.
    for (std::uint16_t d = 0; d < 60; ++d)
        table.putDevice(d, deviceOn("\\\\.\\COM3", static_cast<std::uint16_t>(d + 1)));
    auto dialog = makeDialog(1);
    std::string error;
    ASSERT_TRUE(dialog->initDialog(error)) << error;
    const HWND list = dialog->grid().window();
    RECT area{};
    GetWindowRect(list, &area);
    const LPARAM over = MAKELPARAM((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    // A delta of three notches down moves the list by only one row, and one notch up moves it back
    // by one.
    MSG wheel{list, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA * 3)), over, 0, {}};
    dialog->handleMessage(wheel);
    EXPECT_EQ(ListView_GetTopIndex(list), 1) << "one row, whatever the delta";
    dialog->handleMessage(wheel);
    EXPECT_EQ(ListView_GetTopIndex(list), 2);
    wheel.wParam = MAKEWPARAM(0, WHEEL_DELTA);
    dialog->handleMessage(wheel);
    EXPECT_EQ(ListView_GetTopIndex(list), 1);
}

}  // namespace
}  // namespace dravensil
