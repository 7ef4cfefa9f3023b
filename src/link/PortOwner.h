#pragma once
// What a port thread sees of the status window that started it: the closing flag, the
// visibility of the window, the grid cells of its own devices and the launcher re-arm.
#include <cstdint>
#include <string>
#include <string_view>

namespace dravensil {

// Grid columns.
enum class GridColumn : int {
    DevNo = 0,
    ComPort = 1,
    StnNo = 2,
    Status = 3,
    Read = 4,
    Write = 5,
    Prompt = 6,
};

// Thread safety: every member may be called from any thread. Each grid row belongs to one
// device and so to one port thread; the window thread only reads the cells.
class PortOwner {
public:
    virtual ~PortOwner() = default;
    // True once shutdown has begun, or when a standby driver stops leading: the port thread
    // releases what it holds and ends. A thread started later may see it false again.
    virtual bool closing() const = 0;
    // Whether the status window is visible now.
    virtual bool windowVisible() const = 0;
    // Sets the text (UTF-8) of a cell; row = device number + 1.
    virtual void setCell(std::uint32_t row, GridColumn column, std::string_view text) = 0;
    // The text (UTF-8) a cell shows now; row = device number + 1.
    virtual std::string cellText(std::uint32_t row, GridColumn column) const = 0;
    // Arms the launcher timer anew with ms milliseconds (posted to the window thread).
    virtual void rearmLauncher(std::uint32_t ms) = 0;
};

}  // namespace dravensil
