#pragma once
// Line speeds through the kernel's termios2 interface, which takes any rate in bits per second.
// Its header clashes with <termios.h>, so it is used in Termios2Baud.cpp alone.
#include <cstdint>
#include <optional>

namespace dravensil {

// Sets input and output speed of the terminal fd to baud; false when the kernel refuses. A UART
// may settle on the nearest rate it can make: readArbitraryBaud tells which.
bool setArbitraryBaud(int fd, std::uint32_t baud);

// The output speed of the terminal fd in bits per second, standard or not.
std::optional<std::uint32_t> readArbitraryBaud(int fd);

}  // namespace dravensil
