#include "poll/DeviceSetup.h"

#include "platform/TextCodec.h"

namespace dravensil {

bool IsAddonKind(std::int32_t areaKind) {
    return areaKind == 0x80000 || areaKind == 0x100000 || areaKind == 0x200000 ||
           areaKind == 0x400000;
}

DecodedStation DecodeStation(std::uint16_t tableStation) {
    if (tableStation >= 1000 && tableStation <= 1999) {
        return {static_cast<std::uint16_t>(tableStation - 1000), 1};
    }
    if (tableStation >= 2000 && tableStation <= 2999) {
        return {static_cast<std::uint16_t>(tableStation - 2000), 2};
    }
    return {tableStation, 0};
}

std::uint16_t FrameDelayFromText(const char (&delayText)[9]) {
    return static_cast<std::uint16_t>(textToInt(fieldText(delayText)) + 5);
}

// The readers of self-defined types and add-on entries are not part of this engine yet: a device
// of those kinds cannot be served and is dropped at set-up.
bool LoadSelfDefinedType(PortContext&, std::uint16_t) {
    return false;
}

bool LoadAddonEntry(PortContext&, std::uint16_t) {
    return false;
}

}  // namespace dravensil
