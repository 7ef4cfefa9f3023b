/*
 * Runs the status window as a dialog built from its resource template but driven by a message loop
 * of its own. initDialog creates the window; the dialog procedure binds it to this object at
 * WM_INITDIALOG, which starts the logic and fills the grid before creation returns. runModal then
 * shows the window and pumps messages until endDialog sets ended_. onMessage routes the redraw
 * timer to the grid, and the other timers, the queued posts, WM_COPYDATA and the close box to the
 * logic, which answers through the WindowActions members.
 */
#include "app/win32/TolvaneDlg.h"

#include <windowsx.h>

#include <span>
#include <utility>

#include "app/GridLayout.h"
#include "app/win32/DialogIds.h"
#include "platform/win32/Wide.h"

namespace dravensil::win32 {
namespace {

// A dialog procedure answers through DWLP_MSGRESULT and returns TRUE.
INT_PTR answer(HWND window, LRESULT result) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

// Example: removing WS_EX_APPWINDOW and adding WS_EX_TOOLWINDOW leaves every other extended style
// bit as it was.
void setExStyle(HWND window, LONG_PTR remove, LONG_PTR add) {
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    SetWindowLongPtrW(window, GWL_EXSTYLE, (style & ~remove) | add);
}

}  // namespace

// logic_ is built from services_, timers_ and poster_, so it must stay declared after all three.
// The posting function it receives hands each function to poster_.
CTolvaneDlg::CTolvaneDlg(DialogServices services, std::uint8_t language, std::string title)
    : services_(std::move(services)),
      language_(language),
      title_(std::move(title)),
      logic_(StatusWindowServices{services_.host, services_.clock, timers_, *this,
                                  [this](std::function<void()> fn) { poster_.post(std::move(fn)); },
                                  services_.startPortThread}) {}

CTolvaneDlg::~CTolvaneDlg() {
    // The list-view goes first, while its grid object still answers its messages.
    if (window_ != nullptr)
        DestroyWindow(window_);
}

bool CTolvaneDlg::initDialog(std::string& error) {
    error.clear();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    const HWND created =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TOLVANE_DIALOG), nullptr,
                           dialogProc, reinterpret_cast<LPARAM>(this));
    if (created == nullptr) {
        error = "cannot create the status window (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // WM_INITDIALOG has run before creation returns, so a failed start has already set ended_
    // through endDialog.
    return !ended_;
}

int CTolvaneDlg::runModal() {
    ShowWindow(window_, SW_SHOW);
    MSG message{};
    // The loop also stops on WM_QUIT or a GetMessageW error. result_ then keeps what endDialog
    // last set, or 0 if endDialog was never called.
    while (!ended_ && GetMessageW(&message, nullptr, 0, 0) > 0)
        handleMessage(message);
    return result_;
}

void CTolvaneDlg::handleMessage(MSG& message) {
    // A wheel message is taken here only when its pointer lies over the grid, whichever window it
    // was sent to.
    if (message.message == WM_MOUSEWHEEL && scrollGridOnWheel(message))
        return;
    // Enter and Esc reach the focused control as ordinary keys: the dialog's own keyboard
    // handling would turn them into OK and Cancel.
    const bool enterOrEsc = message.message == WM_KEYDOWN &&
                            (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE);
    if (!enterOrEsc && IsDialogMessageW(window_, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void CTolvaneDlg::redrawGrid() {
    if (grid_)
        grid_->update(logic_.grid());
}

INT_PTR CALLBACK CTolvaneDlg::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CTolvaneDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
        self->onInitDialog();
        return TRUE;
    }
    // Messages that arrive before WM_INITDIALOG find DWLP_USER still 0 and get the default dialog
    // handling.
    auto* self = reinterpret_cast<CTolvaneDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    return self == nullptr ? FALSE : self->onMessage(message, wParam, lParam);
}

INT_PTR CTolvaneDlg::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCPAINT:
            if (hideOnFirstPaint_)
                onFirstPaint();
            // FALSE lets the default non-client painting run, even on the paint that hides the
            // window.
            return FALSE;
        case WM_SHOWWINDOW:
            onShown(wParam != FALSE);
            return FALSE;
        case WM_TIMER:
            if (wParam == kRedrawTimer) {
                redrawGrid();
            } else {
                logic_.onTimer(static_cast<int>(wParam));
            }
            return TRUE;
        case Win32WindowPoster::kRunQueuedMessage:
            poster_.runQueued();
            return TRUE;
        case WM_COPYDATA: {
            const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const auto* bytes = static_cast<const std::uint8_t*>(data.lpData);
            // A null lpData gives an empty payload whatever cbData says. The logic's answer goes
            // back to the sender through DWLP_MSGRESULT.
            const std::span<const std::uint8_t> payload(bytes, bytes == nullptr ? 0 : data.cbData);
            return answer(window_, static_cast<LRESULT>(logic_.onCopyData(data.dwData, payload)));
        }
        case WM_NOTIFY:
            return onNotify(*reinterpret_cast<NMHDR*>(lParam));
        case WM_SIZE:
            if (grid_)
                MoveWindow(grid_->window(), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return TRUE;
        case WM_CLOSE:
            // TRUE stops the default close handling; whether the window hides or ends is the
            // logic's choice, carried out through WindowActions.
            logic_.onCloseBox();
            return TRUE;
        case WM_PAINT:
            // Only a minimised window paints its icon here; otherwise the default painting runs.
            if (!IsIconic(window_))
                return FALSE;
            paintIcon();
            return TRUE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(icon_);
        default:
            return FALSE;
    }
}

void CTolvaneDlg::onInitDialog() {
    icon_ = LoadIconW(nullptr, IDI_APPLICATION);
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

    RECT frame{};
    GetWindowRect(window_, &frame);
    const WindowPos pos = placeWindow(frame.right - frame.left, frame.bottom - frame.top,
                                      GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    SetWindowPos(window_, nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // No taskbar button until the window first hides itself; always on top.
    setExStyle(window_, WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    timers_.attach(window_);
    poster_.attach(window_);
    grid_ = std::make_unique<ListViewGrid>(GetDlgItem(window_, IDC_STATUS_GRID));
    const HDC screen = GetDC(nullptr);
    const int dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    const int dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // The scroll bar width lets the layout narrow its column when the bar is wider than usual.
    grid_->setUp(dpiX, dpiY, GetSystemMetrics(SM_CXVSCROLL));

    if (!logic_.start(services_.tables, language_)) {
        // With no device to show, the dialog ends before its title and redraw timer are set, and
        // initDialog returns false.
        endDialog(kResultOk);
        return;
    }
    grid_->fill(logic_.grid());
    SetWindowTextW(window_, wideUtf8(title_).c_str());
    // From here on, redrawGrid runs every kGridRedrawMs and copies the cells written since its
    // last run.
    SetTimer(window_, kRedrawTimer, kGridRedrawMs, nullptr);
}

void CTolvaneDlg::onFirstPaint() {
    // Cleared first, so the paints that follow never hide the window again.
    hideOnFirstPaint_ = false;
    ShowWindow(window_, SW_HIDE);
    // From now on the window is an ordinary top-level window with a taskbar button.
    setExStyle(window_, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW);
}

void CTolvaneDlg::onShown(bool shown) {
    logic_.setVisible(shown);
    if (!shown) {
        for (const int id : {kHotKeyAltEsc, kHotKeyAltF4, kHotKeyCtrlF4})
            UnregisterHotKey(window_, id);
        return;
    }
    // Taken from the whole desktop while the window is visible, and not acted on.
    RegisterHotKey(window_, kHotKeyAltEsc, MOD_ALT, VK_ESCAPE);
    RegisterHotKey(window_, kHotKeyAltF4, MOD_ALT, VK_F4);
    RegisterHotKey(window_, kHotKeyCtrlF4, MOD_CONTROL, VK_F4);
    // Back on top without taking the focus from whichever window has it.
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

INT_PTR CTolvaneDlg::onNotify(NMHDR& notify) {
    if (!grid_ || notify.hwndFrom != grid_->window())
        return FALSE;
    if (notify.code == NM_CUSTOMDRAW)
        return answer(window_, grid_->customDraw(reinterpret_cast<NMLVCUSTOMDRAW&>(notify)));
    if (notify.code == LVN_ITEMCHANGING) {
        // The grid shows; it has no selection and no focused row.
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(notify);
        // Example: a click on a row asks to set LVIS_SELECTED, gets TRUE and is refused. A change
        // that only clears state bits passes.
        const bool selects = (change.uChanged & LVIF_STATE) != 0 &&
                             (change.uNewState & (LVIS_SELECTED | LVIS_FOCUSED)) != 0;
        return answer(window_, selects ? TRUE : FALSE);
    }
    return FALSE;
}

bool CTolvaneDlg::scrollGridOnWheel(const MSG& message) {
    if (!grid_)
        return false;
    RECT area{};
    GetWindowRect(grid_->window(), &area);
    const POINT pointer{GET_X_LPARAM(message.lParam), GET_Y_LPARAM(message.lParam)};
    if (!PtInRect(&area, pointer))
        return false;
    // One row per wheel message, whatever the size of its delta.
    const bool towardsUser = GET_WHEEL_DELTA_WPARAM(message.wParam) < 0;
    SendMessageW(grid_->window(), WM_VSCROLL, towardsUser ? SB_LINEDOWN : SB_LINEUP, 0);
    return true;
}

void CTolvaneDlg::paintIcon() {
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window_, &paint);
    SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(window_, &client);
    // The +1 rounds the offset up: a 33-pixel client with a 32-pixel icon puts the icon at x 1.
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(window_, &paint);
}

void CTolvaneDlg::showRestored() {
    // SW_SHOWNORMAL also brings a minimised window back to its normal size, whereas showOnTop's
    // SW_SHOW keeps the window as it is.
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
}

void CTolvaneDlg::showOnTop() {
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
}

void CTolvaneDlg::hideWindow() {
    ShowWindow(window_, SW_HIDE);
}

void CTolvaneDlg::endDialog(int result) {
    // The window stays: runModal's loop stops once the message being handled returns, and the
    // destructor destroys the window.
    KillTimer(window_, kRedrawTimer);
    result_ = result;
    ended_ = true;
}

}  // namespace dravensil::win32
