#pragma once
// The whole driver stack for end-to-end tests, in one temporary directory: fieldsim's slaves on
// pseudo-terminals, a device table set up by the table tool, the host stand-in and the driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"
#include "TestTable.h"
#include "devtable/RecordBuffer.h"

namespace dravensil::itest {

// Runs dravensil-table on the table file with args; env as for run().
RunResult runTableTool(const std::string& table, std::vector<std::string> args,
                       const std::vector<std::string>& env = {});

// One device of a device list at 9600 8N1, radio address "12,3", enabled and read every period.
// Keys left empty are left out of the list.
struct DeviceEntry {
    int number = 1;                     // device number, 1..1999
    int station = 1;                    // station address
    std::string areaKind = "0x4";       // area kind, as written in the list
    int unitSelector = 2;               // unit selector
    std::optional<int> startAddress{};  // first address of the area
    int replyTimeout = 300;             // reply timeout in milliseconds
    int count = 0;                      // units read
    std::optional<int> mode{};          // access mode
    int failLimit = 2;                  // failures before the device goes offline
    std::string options{};              // option bits, as written in the list
    std::string port = "COM3";          // the port the device is wired to
};

// The [[device]] block of a device list for entry.
std::string deviceToml(const DeviceEntry& entry);

// A test fixture holding the stack: fieldsim started from the field TOML in the constructor;
// the table (on engine), host and driver set up and started by the test's own steps. The
// driver and host are stopped at the end of each test.
class DriverStack : public ::testing::Test {
protected:
    explicit DriverStack(const std::string& fieldToml, Engine engine = Engine::Sqlite);
    void TearDown() override;

    // The stack's table is the one at location (set before the table is set up).
    void placeTableAt(const std::string& location);
    // dravensil-table on the stack's table.
    RunResult tool(std::vector<std::string> args);
    // Creates the table.
    void initTable();
    // Imports the [[device]] blocks under the list's driver line.
    void importDevices(const std::string& devices);
    // Both.
    void setUpTable(const std::string& devices);
    // Starts the host stand-in (language 1, then options) and waits for its ready line.
    void startHost(const std::vector<std::string>& options = {});
    void startDriver();
    // The host stand-in, then the driver.
    void startHostAndDriver(const std::vector<std::string>& hostOptions = {});

    // One record as the driver's table view reads it.
    RecordBuffer record(std::uint16_t number);
    // Reads the record until it satisfies the condition or time runs out; the last record read.
    RecordBuffer waitForRecord(std::uint16_t number,
                               const std::function<bool(const RecordBuffer&)>& condition,
                               std::chrono::milliseconds timeout = 15s);
    // Asks fieldsim until the answer satisfies the condition (or equals expected) or time runs
    // out; the last answer.
    std::string waitForCtl(const std::string& command,
                           const std::function<bool(const std::string&)>& condition,
                           std::chrono::milliseconds timeout = 15s);
    std::string waitForCtl(const std::string& command, const std::string& expected,
                           std::chrono::milliseconds timeout = 15s);

    // The record's first n data bytes, or n bytes from from.
    static Bytes bytes(const RecordBuffer& buffer, std::size_t n);
    static Bytes bytes(const RecordBuffer& buffer, std::size_t from, std::size_t n);

    TempDir dir;
    Fieldsim sim;
    std::unique_ptr<TestTable> testTable;
    std::string table;  // its location
    std::vector<std::string> env;
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> driver;
};

}  // namespace dravensil::itest
