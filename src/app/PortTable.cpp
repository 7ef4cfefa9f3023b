/*
 * Turns device port paths into COM numbers and records, for each number, the window that owns the
 * port.
 */
#include "app/PortTable.h"

#include <cstdio>
#include <string>

namespace dravensil {

std::uint16_t comNumberOfPath(std::string_view portPath) {
    // Only a path with "COM" after its first character can name a port ("COM3" alone cannot).
    const std::size_t com = portPath.find("COM");
    // The find only rejects a path early; the exact match is checked below.
    if (com == std::string_view::npos || com == 0)
        return 0;
    char expected[16];
    for (int i = 1; i <= static_cast<int>(kPortSlotCount); ++i) {
        // Each candidate from \\.\COM1 to \\.\COM256 is formatted and compared whole, so COM012 or
        // com3 yields 0.
        const int n = std::snprintf(expected, sizeof expected, "\\\\.\\COM%i", i);
        if (portPath == std::string_view(expected, static_cast<std::size_t>(n))) {
            return static_cast<std::uint16_t>(i);
        }
    }
    return 0;
}

void PortTable::clear() {
    slots_.fill(PortSlot{});
}

bool PortTable::markPort(std::string_view portPath, PortOwner* owner) {
    const std::uint16_t number = comNumberOfPath(portPath);
    if (number == 0)
        return false;
    // COM256 goes to slot 255. Marking a port again overwrites its slot with the newest owner.
    slots_[number - 1u] = PortSlot{owner, number};
    return true;
}

}  // namespace dravensil
