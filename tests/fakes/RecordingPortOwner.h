#pragma once
// A status window stand-in for port-thread tests: it keeps the grid cells the thread writes,
// every cell write in order, the launcher re-arms, and lets the test raise `closing` and set the
// window's visibility.
//
//   RecordingPortOwner owner;
//   owner.closeAfterPasses(5);         // five whole passes run, then closing rises
//   PortThread(env, owner, 2);
//   EXPECT_EQ(owner.cell(4, GridColumn::Status), "√");
//
// A pass of the poll cycle reads windowVisible() exactly once, at its start; closeAfterPasses
// counts those reads and raises closing at the next one, so that pass visits nothing.
//
// Thread safety: every member may be called from any thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/PortOwner.h"

namespace dravensil {

class RecordingPortOwner final : public PortOwner {
public:
    // One setCell call.
    struct CellWrite {
        std::uint32_t row;  // device number + 1
        GridColumn column;  // which cell
        std::string text;   // the text written
    };

    // Raises (or lowers) the closing flag now.
    void setClosing(bool on);
    // Raises closing when windowVisible() is read for the (passes + 1)-th time.
    void closeAfterPasses(int passes);
    void setVisible(bool on);
    // Puts a cell's text as the window's own grid set-up would, without recording a write.
    void presetCell(std::uint32_t row, GridColumn column, std::string text);

    // A cell's current text; empty when never written.
    std::string cell(std::uint32_t row, GridColumn column) const;
    // Every setCell call so far, in order.
    std::vector<CellWrite> writes() const;
    // The texts written to one cell, in order.
    std::vector<std::string> writesTo(std::uint32_t row, GridColumn column) const;
    // Every rearmLauncher argument, in order.
    std::vector<std::uint32_t> rearms() const;
    // How many times windowVisible() was read (once per pass).
    int visibilityReads() const;

    bool closing() const override;
    bool windowVisible() const override;
    void setCell(std::uint32_t row, GridColumn column, std::string_view text) override;
    std::string cellText(std::uint32_t row, GridColumn column) const override;
    void rearmLauncher(std::uint32_t ms) override;

private:
    mutable std::mutex mutex_;
    mutable std::atomic<bool> closing_{false};
    std::atomic<bool> visible_{false};
    mutable std::atomic<int> visibilityReads_{0};
    std::atomic<int> closeAfter_{-1};
    std::map<std::pair<std::uint32_t, int>, std::string> cells_;
    std::vector<CellWrite> writes_;
    std::vector<std::uint32_t> rearms_;
};

}  // namespace dravensil
