#pragma once
// printf-style formatting of the short prompt, grid and port-message texts.
#include <string>

namespace dravensil {

// The text of format and its arguments, as snprintf writes it.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dravensil
