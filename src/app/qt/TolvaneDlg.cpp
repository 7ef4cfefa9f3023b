/*
 * Shows a status window: a standby label above a read-only table that mirrors the grid model held
 * by logic_. The constructor wires timers_, poster_ and this dialog into logic_. initDialog must
 * then run to size and place the window, build the table, bind the endpoint, start logic_ and
 * start the redraw timer. From then on the timer copies the model's cell changes and standby text
 * into the widgets. Show, hide and close-box events go to logic_ rather than being handled by the
 * dialog.
 */
#include "app/qt/TolvaneDlg.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <utility>

#include "app/GridLayout.h"

namespace dravensil {
namespace {

// Client size in dialog units, laid out for a 9-point "宋体" font, whose dialog base units at
// 96 DPI are 6 x 12 pixels (a dialog unit is a quarter of the first, an eighth of the second).
// Fixed base units keep the window the size it was designed for, whatever font the machine
// substitutes.
constexpr int kDialogWidthDlu = 354;
// At 96 DPI this is 354*6/4 = 531 by 364*12/8 = 546 pixels. At 144 DPI the width is 354*6*144/384
// = 796.5, which integer division truncates to 796.
constexpr int kDialogHeightDlu = 364;
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 12;

// Only the red, green and blue parts are taken, so the colour is always opaque.
QColor qColorOf(std::uint32_t colorRef) {
    const Rgb rgb = rgbOfColorRef(colorRef);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// Converts exactly size() bytes of the UTF-8 text.
QString qText(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Left-aligned columns are also centred vertically; every other CellAlign value is fully centred.
Qt::Alignment qAlign(GridColumn column) {
    return columnAlign(column) == CellAlign::Left ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                  : Qt::Alignment(Qt::AlignCenter);
}

// Caption, system menu and close box; no minimise or maximise box; always on top.
constexpr Qt::WindowFlags kFrameFlags = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                        Qt::WindowStaysOnTopHint;

}  // namespace

// The window starts as a Qt::Tool window and keeps that until hideAfterFirstShow switches the
// flags. logic_ is handed the services, timers_ and this dialog, and posts work through poster_.
// Timer expiries are routed back to logic_.onTimer by id.
CTolvaneDlg::CTolvaneDlg(DialogServices services, std::uint8_t language, std::string title)
    : QDialog(nullptr, Qt::Tool | kFrameFlags),
      services_(std::move(services)),
      language_(language),
      title_(std::move(title)),
      standby_(new QLabel(this)),
      grid_(new QTableWidget(this)),
      timers_(this, [this](int id) { logic_.onTimer(id); }),
      poster_(this),
      logic_(StatusWindowServices{services_.host, services_.clock, timers_, *this,
                                  [this](std::function<void()> fn) { poster_.post(std::move(fn)); },
                                  services_.startPortThread, services_.waitsForLead}) {
    // The family list is tried in order, so another listed face is used where SimSun is missing.
    QFont font;
    font.setFamilies(
        {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSize(9);
    setFont(font);
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    standby_->setObjectName(QStringLiteral("standbyState"));
    standby_->setContentsMargins(4, 2, 4, 2);
    standby_->hide();
    layout->addWidget(standby_);
    layout->addWidget(grid_);
    // The timer is connected here but only started at the end of a successful initDialog.
    connect(&redrawTimer_, &QTimer::timeout, this, &CTolvaneDlg::redrawGrid);
}

CTolvaneDlg::~CTolvaneDlg() = default;

// The sizing formula divides the base units by 4 and 8 and scales by logical DPI over 96. On a
// logic_.start failure the result is false and error may stay empty, since it was cleared on
// entry.
bool CTolvaneDlg::initDialog(std::string& error) {
    error.clear();
    // Size from the dialog units at the screen's logical DPI, then the placement.
    resize(kDialogWidthDlu * kBaseUnitX * logicalDpiX() / (4 * 96),
           kDialogHeightDlu * kBaseUnitY * logicalDpiY() / (8 * 96));
    // With no primary screen the window keeps the position Qt gives it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QSize area = screen->geometry().size();
        const WindowPos pos = placeWindow(width(), height(), area.width(), area.height());
        move(pos.x, pos.y);
    }
    setUpGrid();

    EndpointOptions options;
    options.title = title_;
    options.handlers.copyData = [this](std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
        return logic_.onCopyData(dwData, bytes);
    };
    options.handlers.show = [this] { logic_.onShowRequest(); };
    endpoint_ = services_.bindEndpoint(std::move(options), error);
    if (!endpoint_) {
        // bindEndpoint may fail without a message, so a generic one naming the title is supplied.
        if (error.empty())
            error = "cannot bind the window \"" + title_ + "\"";
        return false;
    }
    // When the endpoint's descriptor becomes readable, dispatch runs in this dialog's event loop
    // and may call the copyData or show handlers set above.
    notifier_ = std::make_unique<QSocketNotifier>(endpoint_->pollFd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { endpoint_->dispatch(); });

    // The table is filled only after logic_ has started.
    if (!logic_.start(services_.tables, language_))
        return false;
    fillTableFromModel();
    setWindowTitle(qText(title_));
    redrawTimer_.start(kGridRedrawMs);
    return true;
}

void CTolvaneDlg::setUpGrid() {
    grid_->setColumnCount(kGridColumnCount);
    grid_->verticalHeader()->hide();
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    grid_->setWordWrap(false);

    QPalette palette = grid_->palette();
    palette.setColor(QPalette::Base, qColorOf(kBackColorBkg));
    palette.setColor(QPalette::Window, qColorOf(kBackColorBkg));
    grid_->setPalette(palette);
    const QColor fixed = qColorOf(kBackColorFixed);
    grid_->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; border: 0px; "
                       "border-right: 1px solid gray; border-bottom: 1px solid gray; "
                       "padding: 0px 3px; }")
            .arg(fixed.name()));

    // The scroll bar width goes into the column widths so the columns leave room for the vertical
    // bar.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid_);
    QHeaderView* header = grid_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setFixedHeight(twipsToPixels(kHeaderRowTwips, logicalDpiY()));
    for (int c = 0; c < kGridColumnCount; ++c) {
        const auto column = static_cast<GridColumn>(c);
        grid_->setColumnWidth(c, twipsToPixels(columnWidthTwips(column, extent), logicalDpiX()));
    }
    // Lets eventFilter take the wheel events of the table's viewport.
    grid_->viewport()->installEventFilter(this);
}

// Model row 0 supplies the header texts, and model row r becomes table row r-1. For example, a
// model with 5 rows gives 4 table rows, with model row 3 shown as table row 2. A model with 0 rows
// gives an empty table.
void CTolvaneDlg::fillTableFromModel() {
    GridModel& model = logic_.grid();
    const std::uint32_t rows = model.rowCount();
    grid_->setRowCount(rows > 0 ? static_cast<int>(rows - 1) : 0);
    const int rowPx = twipsToPixels(kDeviceRowTwips, logicalDpiY());
    for (int c = 0; c < kGridColumnCount; ++c) {
        const auto column = static_cast<GridColumn>(c);
        auto* item = new QTableWidgetItem(qText(model.cell(0, column)));
        item->setTextAlignment(qAlign(column));
        grid_->setHorizontalHeaderItem(c, item);
    }
    for (std::uint32_t r = 1; r < rows; ++r) {
        const int row = static_cast<int>(r - 1);
        for (int c = 0; c < kGridColumnCount; ++c) {
            const auto column = static_cast<GridColumn>(c);
            auto* item = new QTableWidgetItem(qText(model.cell(r, column)));
            item->setTextAlignment(qAlign(column));
            grid_->setItem(row, c, item);
        }
        grid_->setRowHeight(row, rowPx);
        grid_->setRowHidden(row, !model.rowShown(r));
    }
    // The widgets were just filled from the current cells, so any queued changes are dropped
    // rather than applied again by redrawGrid.
    model.takeChanges();
}

void CTolvaneDlg::redrawGrid() {
    const QString state = qText(logic_.standbyText());
    if (state != standby_->text()) {
        standby_->setText(state);
        // An empty standby text hides the label, so it takes no space above the table.
        standby_->setVisible(!state.isEmpty());
    }
    for (const GridCellChange& change : logic_.grid().takeChanges()) {
        // Header changes are skipped, so the header keeps the texts set by fillTableFromModel.
        if (change.row == 0)
            continue;
        QTableWidgetItem* item =
            grid_->item(static_cast<int>(change.row - 1), static_cast<int>(change.column));
        // Changes to rows the table does not have find no item and are ignored.
        if (item != nullptr)
            item->setText(qText(change.text));
    }
}

void CTolvaneDlg::releaseEndpoint() {
    // The notifier watches the endpoint's descriptor, so it is removed before the endpoint is
    // released.
    notifier_.reset();
    endpoint_.reset();
}

void CTolvaneDlg::showAtStart() {
    show();
}

void CTolvaneDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    logic_.setVisible(true);
    if (hideOnFirstPaint_) {
        // The hide is queued so the show in progress finishes first.
        QMetaObject::invokeMethod(this, &CTolvaneDlg::hideAfterFirstShow, Qt::QueuedConnection);
    }
}

void CTolvaneDlg::hideAfterFirstShow() {
    // Guards against a second queued call after the first one has run.
    if (!hideOnFirstPaint_)
        return;
    hideOnFirstPaint_ = false;
    hide();
    // From now on the window is an ordinary top-level window with a taskbar entry.
    setWindowFlags(Qt::Window | kFrameFlags);
}

void CTolvaneDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    logic_.setVisible(false);
}

void CTolvaneDlg::closeEvent(QCloseEvent* event) {
    // The close box never closes the dialog itself; logic_ decides what happens.
    event->ignore();
    logic_.onCloseBox();
}

void CTolvaneDlg::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad modifier is masked off, so keypad keys match the same combinations.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Alt+Esc, Alt+F4 and Ctrl+F4 are taken and do nothing while the window has the keyboard.
    if ((mods == Qt::AltModifier && (key == Qt::Key_Escape || key == Qt::Key_F4)) ||
        (mods == Qt::ControlModifier && key == Qt::Key_F4)) {
        event->accept();
        return;
    }
    // Enter and Esc neither end nor hide the window.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        // Skipping QDialog::keyPressEvent stops the dialog from rejecting on Esc or pressing a
        // default button on Enter.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CTolvaneDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().y();
        if (delta != 0)
            scrollOneRow(delta < 0);
        // Every wheel event is consumed, so a horizontal-only wheel (y delta 0) scrolls nothing.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CTolvaneDlg::scrollOneRow(bool down) {
    // One row per wheel message, whatever the size of its delta; the scroll bar keeps the top
    // row within the rows that exist.
    QScrollBar* bar = grid_->verticalScrollBar();
    // With ScrollPerItem one scroll-bar step equals one row.
    bar->setValue(bar->value() + (down ? 1 : -1));
}

void CTolvaneDlg::showRestored() {
    // Only the minimised and maximised bits are cleared; any other state bits are kept.
    setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)));
    show();
    raise();
    activateWindow();
}

void CTolvaneDlg::showOnTop() {
    show();
    raise();
    activateWindow();
}

void CTolvaneDlg::hideWindow() {
    hide();
}

void CTolvaneDlg::endDialog(int result) {
    // Stopped before done so no redraw runs after the dialog has ended.
    redrawTimer_.stop();
    done(result);
}

}  // namespace dravensil
