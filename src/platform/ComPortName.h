#pragma once
// The Windows device names of serial ports, "\\.\COMn", as the device table stores them.
#include <optional>
#include <string_view>

namespace dravensil {

// The number n of a "\\.\COMn" path (n = 1..256, "COM" in any case, n without leading
// zeros); nullopt for any other text.
std::optional<int> comPortNumber(std::string_view portPath);

}  // namespace dravensil
