/*
 * Wraps a report-mode list-view so that it shows the grid model. setUp builds the columns and
 * heights once. fill rebuilds every item from the model, and update then copies the model's queued
 * cell changes. Both paths end in setCellText, which writes row 0 into the header and every other
 * row through itemOfRow_, the map that fill builds from grid row to list-view item. The two
 * subclass procedures installed by the constructor reach this object through their reference data,
 * so it must outlive both subclasses; they supply the header's drawing, its fixed widths and its
 * height.
 */
#include "app/win32/ListViewGrid.h"

#include <string>

#include "app/GridLayout.h"
#include "platform/win32/Wide.h"

namespace dravensil {
namespace {

// One id serves both subclasses: they are told apart by their procedure, and the destructor
// removes each with the same pair.
constexpr UINT_PTR kSubclassId = 1;
// Grid column c is list-view column c + 1 (column 0 is the empty one).
constexpr int kFirstGridColumn = 1;
// Blank space on each side of a header text, in pixels.
constexpr int kHeaderPadding = 2;

int listColumn(GridColumn column) {
    return static_cast<int>(column) + kFirstGridColumn;
}

int listFormat(GridColumn column) {
    return columnAlign(column) == CellAlign::Left ? LVCFMT_LEFT : LVCFMT_CENTER;
}

}  // namespace

ListViewGrid::ListViewGrid(HWND listView) : list_(listView), header_(ListView_GetHeader(listView)) {
    SetWindowSubclass(list_, listProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    SetWindowSubclass(header_, headerProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

ListViewGrid::~ListViewGrid() {
    // Removed before the brush is deleted, so no later header paint reaches headerCustomDraw and
    // its brush.
    RemoveWindowSubclass(header_, headerProc, kSubclassId);
    RemoveWindowSubclass(list_, listProc, kSubclassId);
    if (fixedBrush_ != nullptr)
        DeleteObject(fixedBrush_);
}

void ListViewGrid::setUp(int dpiX, int dpiY, int scrollBarWidthPx) {
    ListView_SetExtendedListViewStyle(list_, LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    ListView_SetBkColor(list_, kBackColorBkg);
    ListView_SetTextBkColor(list_, kBackColorBkg);
    ListView_SetTextColor(list_, RGB(0, 0, 0));
    fixedBrush_ = CreateSolidBrush(kBackColorFixed);

    LVCOLUMNW empty{};
    empty.mask = LVCF_WIDTH;
    empty.cx = 0;
    ListView_InsertColumn(list_, 0, &empty);
    for (int c = 0; c < kGridColumnCount; ++c) {
        const auto column = static_cast<GridColumn>(c);
        LVCOLUMNW lv{};
        lv.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
        lv.fmt = listFormat(column);
        lv.cx = twipsToPixels(columnWidthTwips(column, scrollBarWidthPx), dpiX);
        lv.iSubItem = listColumn(column);
        ListView_InsertColumn(list_, listColumn(column), &lv);
    }

    setRowHeight(twipsToPixels(kDeviceRowTwips, dpiY));
    // Stored before the resize below: while this is 0, headerProc leaves the header at its default
    // height.
    headerHeight_ = twipsToPixels(kHeaderRowTwips, dpiY);
    // The list-view lays its header out again on a size change; make it take the new height.
    RECT client{};
    GetClientRect(list_, &client);
    // Growing by one pixel and then going back gives two real size changes, and each lays the
    // header out again with headerHeight_.
    SetWindowPos(list_, nullptr, 0, 0, client.right, client.bottom + 1,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(list_, nullptr, 0, 0, client.right, client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ListViewGrid::setRowHeight(int pixels) {
    // A list-view row is as high as its small image plus padding of its own (one pixel more
    // with grid lines): a blank image sets the height, and one probe row measures the padding.
    // The list-view owns the image list and destroys it with itself.
    const auto useImageHeight = [this](int height) {
        const HIMAGELIST old = ListView_SetImageList(
            list_, ImageList_Create(1, height, ILC_COLOR32, 1, 0), LVSIL_SMALL);
        if (old != nullptr)
            ImageList_Destroy(old);
    };
    useImageHeight(pixels);
    LVITEMW probe{};
    // The probe is an empty item at index 0 that is deleted right after, so this has to run before
    // fill, as setUp does.
    ListView_InsertItem(list_, &probe);
    RECT row{};
    ListView_GetItemRect(list_, 0, &row, LVIR_BOUNDS);
    ListView_DeleteAllItems(list_);
    // Example: asking for 20 pixels, the probe row measures 23, so padding is 3 and the image
    // becomes 17, giving a 20-pixel row. A padding of 0 or less, or one not below pixels, keeps
    // the first image.
    const int padding = (row.bottom - row.top) - pixels;
    if (padding > 0 && padding < pixels)
        useImageHeight(pixels - padding);
}

void ListViewGrid::fill(GridModel& model) {
    ListView_DeleteAllItems(list_);
    const std::uint32_t rows = model.rowCount();
    // Every row starts with no item. Row 0 stays at -1 because it lives in the header, not in an
    // item.
    itemOfRow_.assign(rows, -1);
    for (int c = 0; c < kGridColumnCount; ++c)
        setCellText(0, static_cast<GridColumn>(c), model.cell(0, static_cast<GridColumn>(c)));
    int items = 0;
    for (std::uint32_t row = 1; row < rows; ++row) {
        if (!model.rowShown(row))
            continue;
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        // Items are appended in row order, so their indices stay dense: with rows 1 and 3 shown
        // and row 2 hidden, row 1 is item 0 and row 3 is item 1.
        item.iItem = items;
        item.pszText = const_cast<wchar_t*>(L"");
        item.lParam = static_cast<LPARAM>(row);
        itemOfRow_[row] = ListView_InsertItem(list_, &item);
        ++items;
        for (int c = 0; c < kGridColumnCount; ++c) {
            const auto column = static_cast<GridColumn>(c);
            setCellText(row, column, model.cell(row, column));
        }
    }
    // The queued changes are dropped: every cell was just written from the model, so update starts
    // from an empty backlog.
    model.takeChanges();
}

void ListViewGrid::update(GridModel& model) {
    // setCellText drops changes to hidden rows, whose item is -1. A row shown later appears only
    // through another fill.
    for (const GridCellChange& change : model.takeChanges())
        setCellText(change.row, change.column, change.text);
}

int ListViewGrid::itemOfRow(std::uint32_t row) const {
    return row < itemOfRow_.size() ? itemOfRow_[row] : -1;
}

void ListViewGrid::setCellText(std::uint32_t row, GridColumn column, const std::string& utf8) {
    std::wstring text = win32::wideUtf8(utf8);
    if (row == 0) {
        LVCOLUMNW lv{};
        lv.mask = LVCF_TEXT;
        lv.pszText = text.data();
        ListView_SetColumn(list_, listColumn(column), &lv);
        return;
    }
    const int item = itemOfRow(row);
    if (item >= 0)
        ListView_SetItemText(list_, item, listColumn(column), text.data());
}

LRESULT ListViewGrid::customDraw(NMLVCUSTOMDRAW& draw) const {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYITEMDRAW;
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        draw.clrText = RGB(0, 0, 0);
        draw.clrTextBk = kBackColorBkg;
    }
    return CDRF_DODEFAULT;
}

LRESULT ListViewGrid::headerCustomDraw(NMCUSTOMDRAW& draw) const {
    if (draw.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYITEMDRAW;
    if (draw.dwDrawStage != CDDS_ITEMPREPAINT)
        return CDRF_DODEFAULT;
    RECT cell = draw.rc;
    FillRect(draw.hdc, &cell, fixedBrush_);
    // Grey lines on the right and at the bottom, as between the grid's cells.
    const HGDIOBJ oldPen = SelectObject(draw.hdc, GetStockObject(DC_PEN));
    SetDCPenColor(draw.hdc, GetSysColor(COLOR_BTNSHADOW));
    MoveToEx(draw.hdc, cell.right - 1, cell.top, nullptr);
    LineTo(draw.hdc, cell.right - 1, cell.bottom - 1);
    LineTo(draw.hdc, cell.left - 1, cell.bottom - 1);
    SelectObject(draw.hdc, oldPen);

    // Header item 0 is the empty column: it gets the fill and the lines but no text.
    const int gridColumn = static_cast<int>(draw.dwItemSpec) - kFirstGridColumn;
    if (gridColumn < 0 || gridColumn >= kGridColumnCount)
        return CDRF_SKIPDEFAULT;
    wchar_t text[64] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = text;
    item.cchTextMax = static_cast<int>(std::size(text));
    Header_GetItem(header_, static_cast<int>(draw.dwItemSpec), &item);
    const UINT align =
        columnAlign(static_cast<GridColumn>(gridColumn)) == CellAlign::Left ? DT_LEFT : DT_CENTER;
    InflateRect(&cell, -kHeaderPadding, 0);
    const HGDIOBJ oldFont =
        SelectObject(draw.hdc, reinterpret_cast<HGDIOBJ>(SendMessageW(header_, WM_GETFONT, 0, 0)));
    SetBkMode(draw.hdc, TRANSPARENT);
    SetTextColor(draw.hdc, RGB(0, 0, 0));
    DrawTextW(draw.hdc, text, -1, &cell, align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    SelectObject(draw.hdc, oldFont);
    return CDRF_SKIPDEFAULT;
}

LRESULT CALLBACK ListViewGrid::listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR self) {
    const auto* grid = reinterpret_cast<const ListViewGrid*>(self);
    if (message == WM_NOTIFY) {
        auto* notify = reinterpret_cast<NMHDR*>(lParam);
        // The header sends its notifications to its parent, the list-view, not to the dialog, so
        // they are caught here.
        if (notify->hwndFrom == grid->header_) {
            switch (notify->code) {
                case NM_CUSTOMDRAW:
                    return grid->headerCustomDraw(*reinterpret_cast<NMCUSTOMDRAW*>(lParam));
                case HDN_BEGINTRACKW:
                case HDN_BEGINTRACKA:
                    return TRUE;  // the widths are fixed
                case HDN_DIVIDERDBLCLICKW:
                case HDN_DIVIDERDBLCLICKA:
                    return 0;  // no automatic width either
                default:
                    break;
            }
        }
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK ListViewGrid::headerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR self) {
    // The default layout runs first; only then are its height and the top of the rows area
    // overwritten.
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    const auto* grid = reinterpret_cast<const ListViewGrid*>(self);
    if (message == HDM_LAYOUT && result != FALSE && grid->headerHeight_ > 0) {
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        // Example: with the header at y 0 and headerHeight_ 24, the header is 24 pixels high and
        // the rows start at y 24.
        layout->pwpos->cy = grid->headerHeight_;
        layout->prc->top = layout->pwpos->y + grid->headerHeight_;
    }
    return result;
}

}  // namespace dravensil
