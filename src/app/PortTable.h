#pragma once
// The 256 serial-port slots of the process: which COM numbers the driver's devices use, and the
// window each port thread reports to. Written by the window thread while the grid is built,
// before the first port thread starts; afterwards each port thread reads only its own slot.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/PortOwner.h"

namespace dravensil {

inline constexpr std::size_t kPortSlotCount = 256;

// One COM port: the window that starts its thread and its number. The number needs 16 bits
// because COM256 is a valid port and a byte would store it as 0 (unused).
struct PortSlot {
    PortOwner* owner = nullptr;    // status window the port thread reports to
    std::uint16_t portNumber = 0;  // COM number 1..256; 0 = no device uses this port
};

// The COM number of a port path that is exactly "\\.\COM%i" for i in 1..256 (decimal, no
// leading zeros, case-sensitive); 0 for any other text.
std::uint16_t comNumberOfPath(std::string_view portPath);

// Slot index = COM number - 1.
class PortTable {
public:
    // Sets every slot to unused.
    void clear();
    // Marks the port of a device path for owner; false when the path names no COM port.
    // Several devices on one port mark the same slot once.
    bool markPort(std::string_view portPath, PortOwner* owner);
    const PortSlot& slot(std::size_t index) const { return slots_.at(index); }

private:
    std::array<PortSlot, kPortSlotCount> slots_{};
};

}  // namespace dravensil
