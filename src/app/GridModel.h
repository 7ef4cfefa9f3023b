#pragma once
// The status grid's cells: row 0 holds the header texts, row d + 1 the texts of device d.
// Texts are UTF-8. Thread safety: every member may be called from any thread; port threads
// write their devices' cells, the window thread reads the changes on a short timer and redraws.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/PortOwner.h"

namespace dravensil {

inline constexpr int kGridColumnCount = 7;
// How often a view copies the cells written since it last looked, in milliseconds.
inline constexpr int kGridRedrawMs = 100;

// One cell written since the view last looked.
struct GridCellChange {
    std::uint32_t row;  // grid row (0 = header)
    GridColumn column;  // grid column
    std::string text;   // its text now, UTF-8
};

class GridModel {
public:
    // Empties the grid and gives it rows rows, all hidden, all cells empty.
    void reset(std::uint32_t rows);
    std::uint32_t rowCount() const;
    // Sets a cell; a row outside the grid is ignored.
    void setCell(std::uint32_t row, GridColumn column, std::string_view text);
    // A cell's text; empty outside the grid.
    std::string cell(std::uint32_t row, GridColumn column) const;
    // Whether a row is shown (a device that is not served keeps a hidden row).
    void setRowShown(std::uint32_t row, bool shown);
    bool rowShown(std::uint32_t row) const;
    // The cells written since the previous call (each once, with its latest text), in the
    // order they were first written.
    std::vector<GridCellChange> takeChanges();

private:
    static std::size_t index(std::uint32_t row, GridColumn column);

    mutable std::mutex mutex_;
    std::uint32_t rows_ = 0;
    std::vector<std::string> cells_;
    std::vector<bool> shown_;
    std::vector<bool> dirty_;
    std::vector<std::size_t> dirtyOrder_;
};

}  // namespace dravensil
