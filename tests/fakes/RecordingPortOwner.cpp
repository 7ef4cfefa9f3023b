/*
 * Backs the PortOwner calls with state a test can set and inspect: atomic flags for closing and
 * visibility, an atomic count of visibility reads, and a mutex-guarded map of cells with logs of
 * cell writes and launcher re-arms. The thread under test writes through setCell and
 * rearmLauncher, and the test reads back through cell, writes, writesTo and rearms.
 */
#include "fakes/RecordingPortOwner.h"

namespace dravensil {

void RecordingPortOwner::setClosing(bool on) {
    closing_ = on;
}

void RecordingPortOwner::closeAfterPasses(int passes) {
    closeAfter_ = passes;
}

void RecordingPortOwner::setVisible(bool on) {
    visible_ = on;
}

void RecordingPortOwner::presetCell(std::uint32_t row, GridColumn column, std::string text) {
    std::lock_guard lock(mutex_);
    // Unlike setCell, this leaves writes_ untouched, so preset text shows in cell() but not in
    // writes().
    cells_[{row, static_cast<int>(column)}] = std::move(text);
}

std::string RecordingPortOwner::cell(std::uint32_t row, GridColumn column) const {
    return cellText(row, column);
}

std::vector<RecordingPortOwner::CellWrite> RecordingPortOwner::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<std::string> RecordingPortOwner::writesTo(std::uint32_t row, GridColumn column) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const CellWrite& write : writes_) {
        if (write.row == row && write.column == column)
            texts.push_back(write.text);
    }
    return texts;
}

std::vector<std::uint32_t> RecordingPortOwner::rearms() const {
    std::lock_guard lock(mutex_);
    return rearms_;
}

int RecordingPortOwner::visibilityReads() const {
    return visibilityReads_;
}

bool RecordingPortOwner::closing() const {
    return closing_;
}

bool RecordingPortOwner::windowVisible() const {
    // Each read counts. With closeAfterPasses(5), reads one to five leave closing as it was and
    // the sixth raises it, while the default limit of -1 never raises it. Visibility is returned
    // either way.
    const int reads = ++visibilityReads_;
    const int limit = closeAfter_;
    if (limit >= 0 && reads > limit)
        closing_ = true;
    return visible_;
}

void RecordingPortOwner::setCell(std::uint32_t row, GridColumn column, std::string_view text) {
    std::lock_guard lock(mutex_);
    cells_[{row, static_cast<int>(column)}] = std::string(text);
    writes_.push_back({row, column, std::string(text)});
}

std::string RecordingPortOwner::cellText(std::uint32_t row, GridColumn column) const {
    std::lock_guard lock(mutex_);
    const auto it = cells_.find({row, static_cast<int>(column)});
    // A cell never written or preset reads as an empty string.
    return it == cells_.end() ? std::string() : it->second;
}

void RecordingPortOwner::rearmLauncher(std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    rearms_.push_back(ms);
}

}  // namespace dravensil
