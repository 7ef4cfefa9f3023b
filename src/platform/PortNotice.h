#pragma once
// How the port realisations tell the user about a port that works, but not as configured (a
// server that refuses a line setting, a node that refuses RS-485 mode).
#include <functional>
#include <string_view>

namespace dravensil {

// Receives one message about one port, already naming it. Called on the port's own thread.
using PortNotice = std::function<void(std::string_view text)>;

}  // namespace dravensil
