/*
 * Keeps the grid's texts, row visibility and a record of written cells under one mutex, so port
 * threads can write while the window thread collects changes. setCell marks a cell dirty only once
 * and queues its index. takeChanges drains that queue with each cell's current text and clears the
 * marks.
 */
#include "app/GridModel.h"

namespace dravensil {

std::size_t GridModel::index(std::uint32_t row, GridColumn column) {
    // Cells are stored row by row: row 2, column 3 is at 2 * 7 + 3 = 17.
    return std::size_t{row} * kGridColumnCount + static_cast<std::size_t>(column);
}

void GridModel::reset(std::uint32_t rows) {
    std::lock_guard lock(mutex_);
    rows_ = rows;
    // Pending changes are dropped as well, so a view sees only the cells written after the reset.
    cells_.assign(std::size_t{rows} * kGridColumnCount, std::string{});
    shown_.assign(rows, false);
    dirty_.assign(cells_.size(), false);
    dirtyOrder_.clear();
}

std::uint32_t GridModel::rowCount() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

void GridModel::setCell(std::uint32_t row, GridColumn column, std::string_view text) {
    const int col = static_cast<int>(column);
    // The column is checked before the lock is taken, because the check needs no shared state.
    if (col < 0 || col >= kGridColumnCount)
        return;
    std::lock_guard lock(mutex_);
    if (row >= rows_)
        return;
    const std::size_t i = index(row, column);
    cells_[i].assign(text);
    // A cell written again before takeChanges keeps its first place in dirtyOrder_, and only its
    // text changes.
    if (!dirty_[i]) {
        dirty_[i] = true;
        dirtyOrder_.push_back(i);
    }
}

std::string GridModel::cell(std::uint32_t row, GridColumn column) const {
    const int col = static_cast<int>(column);
    if (col < 0 || col >= kGridColumnCount)
        return {};
    std::lock_guard lock(mutex_);
    if (row >= rows_)
        return {};
    return cells_[index(row, column)];
}

void GridModel::setRowShown(std::uint32_t row, bool shown) {
    std::lock_guard lock(mutex_);
    // Visibility changes are not added to the change list.
    if (row < rows_)
        shown_[row] = shown;
}

bool GridModel::rowShown(std::uint32_t row) const {
    std::lock_guard lock(mutex_);
    return row < rows_ && shown_[row];
}

std::vector<GridCellChange> GridModel::takeChanges() {
    std::lock_guard lock(mutex_);
    std::vector<GridCellChange> changes;
    changes.reserve(dirtyOrder_.size());
    for (const std::size_t i : dirtyOrder_) {
        dirty_[i] = false;
        // The index is split back into a cell: 17 gives row 17 / 7 = 2 and column 17 % 7 = 3.
        changes.push_back({static_cast<std::uint32_t>(i / kGridColumnCount),
                           static_cast<GridColumn>(i % kGridColumnCount), cells_[i]});
    }
    dirtyOrder_.clear();
    return changes;
}

}  // namespace dravensil
