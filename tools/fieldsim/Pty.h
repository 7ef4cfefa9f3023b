#pragma once
// Pseudo-terminal pairs that stand for serial lines, and the links that publish them.
#include <string>

#include "platform/posix/UniqueFd.h"

namespace fieldsim {

using dravensil::UniqueFd;

// The simulator's (master) side of a pseudo-terminal and the path of the other side.
struct PtyPair {
    UniqueFd master;        // non-blocking; what the driver writes arrives here
    std::string slavePath;  // /dev/pts/N, the line the driver or libmodbus opens
};

// Opens a pair whose line side is raw (no echo, no character translation), so that bytes pass
// unchanged even before a program sets the line up. The line side is left closed. Throws
// std::runtime_error.
PtyPair openRawPty();

// Makes link a symbolic link to target, replacing an earlier link there. Throws
// std::runtime_error when link exists and is not a symbolic link.
void publishLink(const std::string& target, const std::string& link);

}  // namespace fieldsim
