#pragma once
// The line commands of the control socket.
#include <string>

#include "Field.h"

namespace fieldsim {

// Runs one command line; the answer is zero or more data lines followed by "ok" or
// "error: <message>", each ending in a newline.
std::string runCommand(Field& field, const std::string& line);

}  // namespace fieldsim
