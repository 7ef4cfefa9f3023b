#pragma once
// The stack the end-to-end tests of polls, writes and line statistics share: fieldsim with one
// line, COM3, and two libmodbus stations holding every area those tests read or write. Each
// test's fixture imports its own device list and starts the host and the driver.
#include "DriverStack.h"

namespace dravensil::itest {

class EndToEndStack : public DriverStack {
protected:
    explicit EndToEndStack(Engine engine = Engine::Sqlite)
        : DriverStack(R"(
[[port]]
name = "COM3"

[[port.station]]
id = 1
holding_registers = { count = 100 }
coils = { count = 100 }

[[port.station]]
id = 2
holding_registers = { count = 100 }
input_registers = { count = 100 }
coils = { count = 100 }
)",
                      engine) {}
};

}  // namespace dravensil::itest
