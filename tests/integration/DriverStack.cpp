/*
 * Helpers and a gtest fixture that run the whole stack as separate processes. Every process gets
 * the fixture's environment list, which carries the table location, the runtime directory under
 * the temporary directory and fieldsim's registry. A test first sets up the table through the
 * table tool, then starts the host and the driver. It then polls either the table's records or
 * fieldsim's control answers until a condition holds.
 */
#include "DriverStack.h"

#include <thread>

#include "devtable/TableLocation.h"

namespace dravensil::itest {

RunResult runTableTool(const std::string& table, std::vector<std::string> args,
                       const std::vector<std::string>& env) {
    // The table option always comes first, ahead of the caller's arguments.
    args.insert(args.begin(), {"--table", table});
    return run(binPath("dravensil-table"), args, env);
}

std::string deviceToml(const DeviceEntry& entry) {
    std::string text = "[[device]]\nnumber = " + std::to_string(entry.number) +
                       "\nstation = " + std::to_string(entry.station) +
                       "\nareaKind = " + entry.areaKind +
                       "\nunitSelector = " + std::to_string(entry.unitSelector) + "\n";
    // Optional keys are written only when they are set. areaKind and options are pasted in
    // unquoted, so they must already be valid TOML values; for example, "0x4" becomes a hex
    // integer.
    if (entry.startAddress)
        text += "startAddress = " + std::to_string(*entry.startAddress) + "\n";
    text += "replyTimeout = " + std::to_string(entry.replyTimeout) +
            "\ncount = " + std::to_string(entry.count) + "\n";
    if (entry.mode)
        text += "mode = " + std::to_string(*entry.mode) + "\n";
    // The port is written as a TOML literal string in single quotes, so its backslashes stay as
    // written: port "COM3" gives portPath = '\\.\COM3'.
    text += "enabled = 1\nperiod = 1\nradioAddress = \"12,3\"\nportPath = '\\\\.\\" + entry.port +
            "'\nbaudRate = 9600\ndataBits = 8\nstopBits = 1.0\nparity = \"NONE\"\nfailLimit = " +
            std::to_string(entry.failLimit) + "\n";
    if (!entry.options.empty())
        text += "options = " + entry.options + "\n";
    // The trailing blank line keeps blocks apart when several entries are concatenated.
    return text + "\n";
}

// These initializers depend on declaration order: testTable is built before table reads its
// location, and table is set before env uses it.
DriverStack::DriverStack(const std::string& fieldToml, Engine engine)
    : sim(dir, Fieldsim::configArgs(dir, fieldToml)),
      testTable(MakeTestTable(engine, dir)),
      table(testTable->location()),
      env{sim.registryEnv(), "KESTROVA_RUNTIME_DIR=" + dir.file("run"),
          "KESTROVA_DEVTABLE=" + table, "QT_QPA_PLATFORM=offscreen"} {}

// The driver is stopped before the host; either may be missing if the test failed before starting
// it.
void DriverStack::TearDown() {
    if (driver)
        driver->stop();
    if (host)
        host->stop();
}

// Both the member and the environment entry change, but only processes started after this call see
// the new location.
void DriverStack::placeTableAt(const std::string& location) {
    table = location;
    for (std::string& entry : env) {
        if (entry.starts_with("KESTROVA_DEVTABLE="))
            entry = "KESTROVA_DEVTABLE=" + location;
    }
}

RunResult DriverStack::tool(std::vector<std::string> args) {
    return runTableTool(table, std::move(args), env);
}

void DriverStack::initTable() {
    const RunResult created = tool({"init"});
    // ASSERT_* in a void helper ends only this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(created.status, 0) << created.err;
}

void DriverStack::importDevices(const std::string& devices) {
    // The list is written to devices.toml in the temporary directory, with the driver line placed
    // ahead of the caller's blocks.
    const RunResult imported =
        tool({"import", dir.write("devices.toml", "driver = \"Dravensil\"\n\n" + devices)});
    ASSERT_EQ(imported.status, 0) << imported.err;
}

void DriverStack::setUpTable(const std::string& devices) {
    ASSERT_NO_FATAL_FAILURE(initTable());
    importDevices(devices);
}

void DriverStack::startHost(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--language", "1"};
    args.insert(args.end(), options.begin(), options.end());
    host = std::make_unique<Process>(binPath("dravensil-host"), args, env);
    // If the ready line does not come within 10 s, the test fails with the host's stderr.
    ASSERT_TRUE(host->waitForLine("dravensil-host ready", 10s)) << host->err();
}

void DriverStack::startDriver() {
    driver = std::make_unique<Process>(binPath("dravensil"), std::vector<std::string>{}, env);
}

void DriverStack::startHostAndDriver(const std::vector<std::string>& hostOptions) {
    ASSERT_NO_FATAL_FAILURE(startHost(hostOptions));
    startDriver();
}

RecordBuffer DriverStack::record(std::uint16_t number) {
    std::string error;
    // A fresh factory and view are opened on every call, so each read sees the table as it is now.
    // On failure, the test is marked failed and an empty buffer is returned.
    const auto factory = MakeTableFactory(table, error);
    const auto view = factory ? factory->openDriverView("Dravensil") : nullptr;
    EXPECT_TRUE(view) << error << (factory ? factory->lastError() : "");
    if (!view)
        return {};
    view->GetDevData(number);
    return view->recordBuffer;
}

RecordBuffer DriverStack::waitForRecord(std::uint16_t number,
                                        const std::function<bool(const RecordBuffer&)>& condition,
                                        std::chrono::milliseconds timeout) {
    const auto end = deadlineAfter(timeout);
    RecordBuffer current = record(number);
    // The condition is checked before any sleep, so a record that is already right returns at
    // once. Running out of time does not fail the test; the caller checks the returned value.
    while (!condition(current) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        current = record(number);
    }
    return current;
}

std::string DriverStack::waitForCtl(const std::string& command,
                                    const std::function<bool(const std::string&)>& condition,
                                    std::chrono::milliseconds timeout) {
    const auto end = deadlineAfter(timeout);
    std::string answer = sim.ctl(command);
    while (!condition(answer) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        answer = sim.ctl(command);
    }
    return answer;
}

std::string DriverStack::waitForCtl(const std::string& command, const std::string& expected,
                                    std::chrono::milliseconds timeout) {
    return waitForCtl(
        command, [&](const std::string& answer) { return answer == expected; }, timeout);
}

Bytes DriverStack::bytes(const RecordBuffer& buffer, std::size_t n) {
    return bytes(buffer, 0, n);
}

Bytes DriverStack::bytes(const RecordBuffer& buffer, std::size_t from, std::size_t n) {
    // The caller must keep from + n within the record's data.
    return {buffer.data + from, buffer.data + from + n};
}

}  // namespace dravensil::itest
