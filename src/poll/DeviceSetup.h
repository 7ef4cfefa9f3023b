#pragma once
// Per-device set-up of a port thread: the device's own record and poll state, the extra
// configuration of the self-defined and add-on kinds, and the station decoding.
#include <cstdint>
#include <string>

#include "link/DevPollState.h"
#include "platform/FileStore.h"
#include "platform/IniFile.h"

namespace dravensil {

// Splits a table station number into the station proper and the CRC order selector:
// 1000..1999 lose 1000 (order 1), 2000..2999 lose 2000 (order 2), others stay (order 0).
struct DecodedStation {
    std::uint16_t station;  // station sent on the line
    std::uint8_t crcOrder;  // CRC byte order selector
};
DecodedStation DecodeStation(std::uint16_t tableStation);

// The pause after a good exchange: the decimal delay text plus 5 ms, as a 16-bit value.
std::uint16_t FrameDelayFromText(const char (&delayText)[9]);

// Loads the self-defined type of device d from the type files of the report folder reportPath
// into its poll state; false when it cannot be served.
bool LoadSelfDefinedType(FileStore& files, const std::string& reportPath, std::uint16_t d,
                         DevPollState& state);
// Reads the add-on entry of device d from the INI files of the report folder reportPath into its
// poll state, whose record must be present; true when the entry is usable.
bool LoadAddonEntry(IniStore& ini, const std::string& reportPath, std::uint16_t d,
                    DevPollState& state);

}  // namespace dravensil
