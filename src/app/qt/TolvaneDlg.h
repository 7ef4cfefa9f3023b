#pragma once
// The status window: a dialog holding the status grid. It draws what StatusWindowLogic keeps,
// forwards its timers, the host's requests and the close box to it, and carries out the
// logic's show, hide and end requests.
#include <QDialog>
#include <QLabel>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/StatusWindowLogic.h"
#include "app/qt/QtTimerService.h"
#include "app/qt/WindowPoster.h"
#include "devtable/DevTable.h"
#include "platform/Clock.h"
#include "platform/HostLink.h"

namespace dravensil {

// Binds the window's own host-link endpoint; nullptr with a message in error when it cannot.
using EndpointFactory = std::function<std::unique_ptr<Endpoint>(EndpointOptions, std::string&)>;

struct DialogServices {
    HostLink& host;                // the host's windows
    Clock& clock;                  // sleeps of the close paths
    DevTableFactory& tables;       // the whole-driver table view for the grid
    EndpointFactory bindEndpoint;  // the window's own endpoint under its title
    std::function<void(const PortSlot&)> startPortThread;  // one port thread per used port
    bool waitsForLead = false;  // a standby driver: no port thread until it leads
};

class CTolvaneDlg final : public QDialog, private WindowActions {
    Q_OBJECT

public:
    CTolvaneDlg(DialogServices services, std::uint8_t language, std::string title);
    ~CTolvaneDlg() override;

    // Dialog initialisation: placement, grid, window title, endpoint and timers. False when
    // the dialog ends at once: no device in the table (error stays empty) or the endpoint
    // cannot be bound (error says why).
    bool initDialog(std::string& error);
    // Shows the window; it hides itself right after this first show.
    void showAtStart();

    StatusWindowLogic& logic() { return logic_; }
    QTableWidget& table() { return *grid_; }
    // Copies the cells written since the last redraw into the table.
    void redrawGrid();
    // Unbinds the window's endpoint: the title is free for the next start.
    void releaseEndpoint();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRestored() override;
    void showOnTop() override;
    void hideWindow() override;
    void endDialog(int result) override;

    void setUpGrid();
    void fillTableFromModel();
    void hideAfterFirstShow();
    void scrollOneRow(bool down);

    DialogServices services_;
    std::uint8_t language_;
    std::string title_;
    QLabel* standby_;  // the standby state above the grid; hidden when standby is off
    QTableWidget* grid_;
    QtTimerService timers_;
    WindowPoster poster_;
    StatusWindowLogic logic_;
    QTimer redrawTimer_;
    std::unique_ptr<Endpoint> endpoint_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool hideOnFirstPaint_ = true;  // cleared when the window first hides itself
};

}  // namespace dravensil
