/*
 * Sets up the stack the fault tests break and gives them the steps that break it. The constructor
 * hands the two-port field config and the engine to DriverStack, and SetUp fills the table with
 * one four-register device per port. SetUp then waits until both devices read 100..103 online. The
 * helpers set slave values, wait on device records and judge liveness by comparing fieldsim's
 * per-station request counters before and after. The data-log fault records the files it filled in
 * dataLogs_, which dataLogSize and dataLogAppended read, so fillDataLogToLimit must run before
 * either of them.
 */
#include "FaultStack.h"

#include <signal.h>
#include <sys/resource.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "devtable/RecordNumbers.h"
#include "devtable/WaitDbMutex.h"

namespace dravensil::itest {

FaultStack::FaultStack(Engine engine) : DriverStack(fieldToml(), engine) {}

const std::string& FaultStack::fieldToml() {
    // A function-local static, so the returned reference stays valid for every caller. Each slave
    // has 20 holding registers whose first four start at 100, the values SetUp waits for.
    static const std::string toml = R"(
[[port]]
name = "COM3"
[[port.station]]
id = 1
holding_registers = { count = 20, values = [100, 101, 102, 103] }

[[port]]
name = "COM4"
[[port.station]]
id = 1
holding_registers = { count = 20, values = [100, 101, 102, 103] }
)";
    return toml;
}

void FaultStack::SetUp() {
    // Both devices read four registers from address 0, the same four per slave that setSlaves
    // writes and registerBytes encodes.
    ASSERT_NO_FATAL_FAILURE(setUpTable(
        deviceToml({.number = kDevCom3,
                    .startAddress = 0,
                    .count = 4,
                    .options = "0x80",
                    .port = "COM3"}) +
        deviceToml({.number = kDevCom4, .startAddress = 0, .count = 4, .port = "COM4"})));
    ASSERT_NO_FATAL_FAILURE(startHostAndDriver());
    // Each test starts only once both records hold 100..103 with status 0; a failed wait ends
    // SetUp, so no test runs on a stack that never came online.
    ASSERT_EQ(waitOnline(kDevCom3, registerBytes(100)).status, 0) << driver->err();
    ASSERT_EQ(waitOnline(kDevCom4, registerBytes(100)).status, 0) << driver->err();
}

// For first = 500 this writes "500 501 502 503" at holding register 0 of station 1 on both ports.
// An empty ctl answer is the success the asserts require, so callers wrap this in
// ASSERT_NO_FATAL_FAILURE.
void FaultStack::setSlaves(Fieldsim& field, int first) {
    const std::string values = std::to_string(first) + " " + std::to_string(first + 1) + " " +
                               std::to_string(first + 2) + " " + std::to_string(first + 3);
    ASSERT_EQ(field.ctl("set COM3:1 hr 0 " + values), "");
    ASSERT_EQ(field.ctl("set COM4:1 hr 0 " + values), "");
}

// Each register is stored high byte first, so registerBytes(100) gives 00 64 00 65 00 66 00 67,
// the eight bytes compared with bytes(record, 8).
Bytes FaultStack::registerBytes(int first) {
    Bytes bytes;
    for (int v = first; v < first + 4; ++v) {
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return bytes;
}

RecordBuffer FaultStack::waitOnline(std::uint16_t d, const Bytes& values,
                                    std::chrono::milliseconds timeout) {
    // The record counts as online only with status 0 and with its first values.size() bytes equal
    // to values.
    return waitForRecord(
        dataRecord(d),
        [&](const RecordBuffer& r) { return r.status == 0 && bytes(r, values.size()) == values; },
        timeout);
}

RecordBuffer FaultStack::waitOffline(std::uint16_t d, std::chrono::milliseconds timeout) {
    // Offline means status 1 with the first eight bytes all zero.
    return waitForRecord(
        dataRecord(d),
        [](const RecordBuffer& r) { return r.status == 1 && bytes(r, 8) == Bytes(8); }, timeout);
}

void FaultStack::expectBothOnlineWith(int first) {
    EXPECT_EQ(bytes(waitOnline(kDevCom3, registerBytes(first)), 8), registerBytes(first))
        << driver->err();
    EXPECT_EQ(bytes(waitOnline(kDevCom4, registerBytes(first)), 8), registerBytes(first))
        << driver->err();
}

// Takes the first word of each stats line as the label and keeps the line only if its next word
// starts with "requests=". For example, "COM3:1 requests=14 replies=13 ..." gives counts["COM3:1"]
// = 14, while a port line such as "COM3 frames=3 ..." is skipped. substr(9) drops the nine
// characters of "requests=".
std::map<std::string, long> FaultStack::requestCounts(Fieldsim& field) {
    std::map<std::string, long> counts;
    std::istringstream lines(field.ctl("stats"));
    std::string label;
    std::string requests;
    std::string rest;
    while (lines >> label) {
        std::getline(lines, rest);
        std::istringstream fields(rest);
        if (fields >> requests && requests.rfind("requests=", 0) == 0)
            counts[label] = std::stol(requests.substr(9));
    }
    return counts;
}

void FaultStack::expectEveryPortPolls(Fieldsim& field, std::chrono::milliseconds timeout) {
    const auto before = requestCounts(field);
    // An empty snapshot would let every later check pass with nothing to compare, so it ends the
    // test.
    ASSERT_FALSE(before.empty());
    const auto end = deadlineAfter(timeout);
    auto now = requestCounts(field);
    const auto allGrew = [&] {
        for (const auto& [station, count] : before) {
            // operator[] turns a station missing from a later stats answer into 0, which counts as
            // not polled.
            if (now[station] <= count)
                return false;
        }
        return true;
    };
    // Re-reads the counters every 100 ms until every station has grown or the deadline passes; the
    // checks below then name each station that did not grow.
    while (!allGrew() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        now = requestCounts(field);
    }
    for (const auto& [station, count] : before)
        EXPECT_GT(now[station], count) << station << " was not polled again";
}

void FaultStack::expectDriverEndsOnClose() {
    // Sends close-driver through the host tool, then requires exit status 0 within 8 s and the
    // window socket gone.
    const RunResult closed = run(binPath("dravensil-host"), {"close-driver"}, env);
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(driver->wait(8s), 0) << driver->err();
    EXPECT_FALSE(std::filesystem::exists(driverSocket()));
}

std::string FaultStack::driverSocket() const {
    return dir.file("run/Dravensil-Driver");
}

void FaultStack::kill(Process& process) {
    ::kill(process.pid(), SIGKILL);
    process.wait(10s);
}

std::size_t FaultStack::driverErrorLinesWith(const std::string& text) const {
    std::istringstream lines(driver->err());
    std::size_t count = 0;
    // Counts lines, not occurrences: a line that holds text twice counts once.
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

void FaultStack::holdDbMutexAndKill() {
    Process holder(binPath("fault-helper"), {"hold-mutex", kDbMutexName, "3000"}, env);
    // Waiting for "held" makes sure the mutex is really taken before the pause and the kill.
    ASSERT_TRUE(holder.waitForLine("held", 15s)) << holder.err();
    // Long enough for the port threads to be waiting on the mutex when its holder dies.
    std::this_thread::sleep_for(500ms);
    kill(holder);
}

void FaultStack::lockTableAndPoll(int lockMs) {
    const auto lock = testTable->lockForWrites(std::chrono::milliseconds(lockMs));
    // Without the lock the fault would not happen, so the test stops here.
    ASSERT_TRUE(lock);
    // A store waits 5 s for the lock while its thread holds the database mutex. The other thread
    // waits up to 5 s for the mutex, and when the mutex comes free just inside that wait, its own
    // store waits 5 s more for the lock: every port still polls within 10 s, inside the lock.
    expectEveryPortPolls(sim, 11s);
    // The poll check above ends while the lock (12 s by default) is still held; this waits for its
    // release so the rest of the test runs on a free table.
    EXPECT_TRUE(lock->waitReleased(10s));
}

void FaultStack::overwriteTableWithGarbage() {
    testTable->overwriteWithGarbage();
}

void FaultStack::fillDataLogToLimit() {
    // Only the soft limit is set to 8 MiB (8388608 bytes); the hard limit stays infinite so
    // liftFileSizeLimit can raise it again on the running driver.
    rlimit limit{kFileSizeLimit, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(driver->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

    // Both files a line may go to during the test: this ten-minute slot's and the next one's.
    // They are made in another folder, which then becomes temp/ at once, so the driver never
    // sees a file half filled.
    const std::string staging = sim.reportPath() + "staging/";
    std::filesystem::create_directories(staging);
    const std::string line = "00:00:00.000=";
    // The 24 bytes of header, line prefix and final line break equal 11 + line.size(), so each
    // file holds exactly kFileSizeLimit - kLogRoomLeft = 8384512 bytes, leaving 4096 bytes before
    // the limit.
    const std::string filling = "[datalog]\n" + line +
                                std::string(kFileSizeLimit - kLogRoomLeft - 11 - line.size(), 'x') +
                                "\n";
    const std::time_t now = std::time(nullptr);
    for (const std::time_t at : {now, now + 600}) {
        std::tm local{};
        ::localtime_r(&at, &local);
        char name[64];
        // The minute is rounded down to its ten-minute slot (14:37 gives 1430), and the file
        // number is kDevCom3 + 1.
        std::snprintf(name, sizeof name, "Dravensil_D%i_%.4i%.2i%.2i_%.2i%.2i.log", kDevCom3 + 1,
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min / 10 * 10);
        std::ofstream(staging + name, std::ios::binary) << filling;
        dataLogs_.push_back(sim.reportPath() + "temp/" + name);
    }
    std::filesystem::rename(staging, sim.reportPath() + "temp");

    const auto end = deadlineAfter(20s);
    // Waits up to 20 s; a largest file within 200 bytes of the limit counts as reached.
    while (dataLogSize() + 200 < kFileSizeLimit && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(dataLogSize() + 200, kFileSizeLimit) << "the data log did not reach the limit";
}

void FaultStack::liftFileSizeLimit() {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(driver->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
}

bool FaultStack::waitForDataLogGrowth() {
    const auto end = deadlineAfter(20s);
    // Growth to 1000 bytes beyond the limit can only happen once the limit is lifted.
    while (dataLogSize() < kFileSizeLimit + 1000 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    return dataLogSize() >= kFileSizeLimit + 1000;
}

std::size_t FaultStack::dataLogSize() const {
    std::size_t largest = 0;
    for (const std::string& log : dataLogs_) {
        std::error_code error;
        // A file that does not exist yet gives an error code instead of an exception and is
        // skipped, so the result is 0 when none exists.
        const auto size = std::filesystem::file_size(log, error);
        if (!error)
            largest = std::max<std::size_t>(largest, size);
    }
    return largest;
}

std::string FaultStack::dataLogAppended() const {
    std::string appended;
    for (const std::string& log : dataLogs_) {
        const std::string text = readFile(log);
        // Only bytes past the filling's size count, so a file that never grew past its filling
        // adds nothing; the parts are joined in dataLogs_ order.
        if (text.size() > kFileSizeLimit - kLogRoomLeft)
            appended += text.substr(kFileSizeLimit - kLogRoomLeft);
    }
    return appended;
}

}  // namespace dravensil::itest
