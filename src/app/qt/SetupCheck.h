#pragma once
// dravensil --check: walks what a start of the driver needs, with the environment the driver
// itself would use, and prints one line per item marked ✓ or ✗, each ✗ followed by its fix.
// It only looks: nothing is created or changed.
#include <cstdio>

namespace dravensil {

// Prints the check to out; the exit status: 0 when every item is well, 1 otherwise.
int RunSetupCheck(std::FILE* out);

}  // namespace dravensil
