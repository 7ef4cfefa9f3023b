#pragma once
// The TOML file that describes a simulated field.
#include <string>

#include "SimConfig.h"

namespace fieldsim {

// Reads the file into config: top-level keys fill unset fields, ports are appended. Throws
// std::runtime_error naming the file, line and key on any error.
void loadConfigFile(const std::string& path, SimConfig& config);

// Checks what both sources together describe: port names COM1..COM256 used once, station
// numbers 1..247 used once per port, areas inside the 16-bit address space. Throws
// std::runtime_error.
void validateConfig(const SimConfig& config);

// Splits on blanks.
std::vector<std::string> splitWords(const std::string& text);

}  // namespace fieldsim
