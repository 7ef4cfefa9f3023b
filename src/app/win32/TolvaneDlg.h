#pragma once
// The status window on Windows: a dialog from the resource template holding the list-view
// grid. It draws what StatusWindowLogic keeps, forwards its timers, the host's WM_COPYDATA
// requests and the close box to it, and carries out the logic's show, hide and end requests.
// The dialog is itself the driver's window the host and a second start find by its title.
// Thread safety: window thread only, except through the logic's PortOwner members.
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/StatusWindowLogic.h"
#include "app/win32/ListViewGrid.h"
#include "app/win32/Win32TimerService.h"
#include "app/win32/Win32WindowPoster.h"
#include "devtable/DevTable.h"
#include "platform/Clock.h"
#include "platform/HostLink.h"

namespace dravensil::win32 {

struct DialogServices {
    HostLink& host;           // the host's windows
    Clock& clock;             // sleeps of the close paths
    DevTableFactory& tables;  // the whole-driver table view for the grid
    std::function<void(const PortSlot&)> startPortThread;  // one port thread per used port
};

// The system-wide hot keys held while the window is shown: Alt+Esc, Alt+F4 and Ctrl+F4.
inline constexpr int kHotKeyAltEsc = 101;
inline constexpr int kHotKeyAltF4 = 102;
inline constexpr int kHotKeyCtrlF4 = 103;

class CTolvaneDlg final : private WindowActions {
public:
    // The timer that copies the cells written by the port threads into the list-view.
    static constexpr int kRedrawTimer = 200;

    CTolvaneDlg(DialogServices services, std::uint8_t language, std::string title);
    ~CTolvaneDlg() override;
    CTolvaneDlg(const CTolvaneDlg&) = delete;
    CTolvaneDlg& operator=(const CTolvaneDlg&) = delete;

    // Creates the window and runs the dialog initialisation: placement, styles, grid, title
    // and timers. False when the dialog ended at once (no device in the table) or the window
    // could not be made (error says why).
    bool initDialog(std::string& error);
    // Shows the window (it hides itself at its first paint) and runs its messages until the
    // dialog ends; returns the dialog's result.
    int runModal();
    // Handles one message as the modal loop does: Enter and Esc bypass the dialog keyboard
    // handling, a wheel message over the grid scrolls it by one row.
    void handleMessage(MSG& message);
    // Copies the cells written since the last redraw into the list-view.
    void redrawGrid();

    HWND window() const { return window_; }
    ListViewGrid& grid() { return *grid_; }
    StatusWindowLogic& logic() { return logic_; }
    bool ended() const { return ended_; }
    int result() const { return result_; }

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onInitDialog();
    void onFirstPaint();
    void onShown(bool shown);
    INT_PTR onNotify(NMHDR& notify);
    bool scrollGridOnWheel(const MSG& message);
    void paintIcon();

    void showRestored() override;
    void showOnTop() override;
    void hideWindow() override;
    void endDialog(int result) override;

    DialogServices services_;
    std::uint8_t language_;
    std::string title_;
    Win32TimerService timers_;
    Win32WindowPoster poster_;
    StatusWindowLogic logic_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    std::unique_ptr<ListViewGrid> grid_;
    bool hideOnFirstPaint_ = true;  // cleared at the first non-client paint
    bool ended_ = false;
    int result_ = 0;
};

}  // namespace dravensil::win32
