#pragma once
// Names that no other test run on the machine uses at the same time.
#include <windows.h>

#include <string>

namespace dravensil {

inline std::string uniqueName(const std::string& stem) {
    static unsigned counter = 0;
    return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace dravensil
