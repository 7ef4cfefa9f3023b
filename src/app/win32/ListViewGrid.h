#pragma once
// The status grid as a comctl32 list-view in report mode, drawn from the grid model: header
// texts, widths, alignments, row heights and colours of the shared grid layout.
//
// List-view column 0 is an empty column of width 0: a list-view cannot centre its first column,
// and the image that sets the row height is drawn there. Grid column c is list-view column
// c + 1. A row that is not shown (a device that is not served) gets no item at all, as a list-
// view has no per-row height. The header is drawn in the fixed colour through NM_CUSTOMDRAW and
// its height is set on HDM_LAYOUT; columns cannot be resized by the user.
// Thread safety: window thread only.
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <vector>

#include "app/GridModel.h"

namespace dravensil {

class ListViewGrid {
public:
    explicit ListViewGrid(HWND listView);
    ~ListViewGrid();
    ListViewGrid(const ListViewGrid&) = delete;
    ListViewGrid& operator=(const ListViewGrid&) = delete;

    // Columns with their widths and alignments, the row and header heights (twips at the
    // screen's DPI) and the colours. scrollBarWidthPx narrows column 0 when wider than 16.
    void setUp(int dpiX, int dpiY, int scrollBarWidthPx);
    // Header texts and one item per shown device row from the model; its pending changes are
    // taken, since every cell is now as the model holds it.
    void fill(GridModel& model);
    // Copies the cells written since the last fill or update into the list-view.
    void update(GridModel& model);
    // The list-view item of a grid row; -1 when the row is hidden or outside the grid.
    int itemOfRow(std::uint32_t row) const;
    // The list-view's own NM_CUSTOMDRAW (sent to the dialog): text black on the grid's
    // background colour.
    LRESULT customDraw(NMLVCUSTOMDRAW& draw) const;

    HWND window() const { return list_; }
    HWND header() const { return header_; }

private:
    void setRowHeight(int pixels);
    void setCellText(std::uint32_t row, GridColumn column, const std::string& utf8);
    LRESULT headerCustomDraw(NMCUSTOMDRAW& draw) const;
    static LRESULT CALLBACK listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK headerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);

    HWND list_;
    HWND header_;
    int headerHeight_ = 0;         // pixels
    HBRUSH fixedBrush_ = nullptr;  // header background
    std::vector<int> itemOfRow_;   // grid row -> list-view item, -1 when hidden
};

}  // namespace dravensil
