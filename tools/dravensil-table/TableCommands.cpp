/*
 * Carries out the dravensil-table subcommands. Each run function checks its operand count and
 * options, parses its numbers, opens a TableEditor for the table path and driver, performs one
 * action and prints one result. It returns 0, 1 when the table or data fails, or 2 for
 * command-line misuse, with every message going to standard error through failWith. The commands
 * that change records the driver reads (set-record, write-request and copy) take the host's
 * database mutex through HostDbLock before writing. watch and stats repeat until SIGINT or SIGTERM
 * sets stopWatching, and use WatchedTable to reopen the table after a failed read.
 */
#include "TableCommands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "DeviceListImport.h"
#include "StatsGrid.h"
#include "TomlInput.h"
#include "ToolArguments.h"
#include "devtable/DevTableSchema.h"
#include "devtable/LeadershipChoice.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/TableLocation.h"
#include "devtable/WaitDbMutex.h"
#include "platform/NamedMutex.h"
#include "platform/TextCodec.h"

namespace dravensil {
namespace {

// Exit codes: 0 success, 1 a table or data failure, 2 a command line that does not fit the usage.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Returns the code it is given, so a caller can end with `return failWith(...)`.
int failWith(const std::string& message, int code = kFailed) {
    std::fprintf(stderr, "dravensil-table: %s\n", message.c_str());
    return code;
}

std::string shownTable(const CommandLine& line) {
    return ShownTableName(line.tablePath);
}

// Prints the error itself and returns nullptr, so callers just return kFailed without printing
// again.
std::unique_ptr<TableEditor> openEditor(const CommandLine& line) {
    std::string error;
    auto editor = OpenTableEditor(line.tablePath, line.driver, error);
    if (!editor)
        failWith(error);
    return editor;
}

// Prints the usage with kUsage but leaves the return to the caller, which returns kUsage on false.
bool expectOperands(const CommandLine& line, std::size_t count, const char* usage) {
    if (line.operands.size() == count)
        return true;
    failWith(std::string("usage: dravensil-table ") + usage, kUsage);
    return false;
}

// The host's database mutex, held while the tool changes records that the driver reads and
// acknowledges under it, so that a request placed meanwhile is never cleared unseen.
class HostDbLock {
public:
    // held_ is false when the mutex cannot be created or opened, or when WaitDbMutex does not
    // obtain it; the destructor releases only a mutex that was obtained.
    HostDbLock() {
        mutex_ = makeSystemMutexProvider()->createOrOpen(kDbMutexName);
        held_ = mutex_ && WaitDbMutex(*mutex_, false);
    }
    ~HostDbLock() {
        if (held_)
            mutex_->release();
    }
    // Copying is deleted so that the mutex is released once, by a single owner.
    HostDbLock(const HostDbLock&) = delete;
    HostDbLock& operator=(const HostDbLock&) = delete;

    // False (with the message printed) when the mutex could not be had.
    bool held() const {
        // Prints its message on every call, so each command calls it once, right after
        // construction.
        if (!held_)
            failWith(std::string("the database mutex ") + kDbMutexName +
                     (mutex_ ? " stayed busy" : " cannot be opened") + "; nothing written");
        return held_;
    }

private:
    std::unique_ptr<NamedMutex> mutex_;
    bool held_ = false;
};

std::optional<std::string> option(const CommandLine& line, const std::string& name) {
    const auto found = line.options.find(name);
    if (found == line.options.end())
        return std::nullopt;
    // Returns a copy of the option's value; nullopt only when the option was not given at all.
    return found->second;
}

std::string text(std::string_view gbk) {
    return gbkToUtf8Lossy(gbk);
}

// What a record number is to the driver, for the dump's heading.
std::string recordRole(std::uint16_t n) {
    // The fixed record numbers are checked first, then the store-gate numbers, then the per-device
    // functions, and the first match wins. kOnDemandRecord is also device 0's data record, which
    // is why its text names both roles.
    if (n == kOnDemandRecord)
        return "on-demand record, and data record of device 0";
    if (n == kWriteSummaryRecord)
        return "write request summary";
    if (n == kOnDemandSwitchRecord)
        return "on-demand master switch";
    if (const auto d = storeGateDevice(n))
        return "write result (good) of device " + std::to_string(*d);
    struct Role {
        std::uint16_t (*number)(std::uint16_t);
        const char* name;
    };
    const Role roles[] = {{dataRecord, "data record"},
                          {writeRequestRecord, "write request record"},
                          {writeMaskRecord, "write mask record"},
                          {periodRecord, "period record"},
                          {writeStatusRecord, "write status record"},
                          {writeResultFailedRecord, "write result (failed)"}};
    // Tries every device number with each of the six mapping functions in turn, and the first
    // device and role that produce n are named.
    for (std::uint16_t d = kFirstDeviceNumber; d <= kLastDeviceNumber; ++d)
        for (const Role& role : roles)
            if (role.number(d) == n)
                return std::string(role.name) + " of device " + std::to_string(d);
    return "no device record";
}

void printDump(const RecordBuffer& record) {
    // 16 bytes per printed line. Runs of lines equal to the one before are shown as a single "*",
    // in the manner of hexdump.
    constexpr std::size_t kLine = 16;
    bool skipping = false;
    for (std::size_t at = 0; at < kDataAreaSize; at += kLine) {
        // Each line is compared with the line just before it, even when that one was skipped: in a
        // run, all such lines are equal, so the run stays collapsed. The first line is always
        // printed.
        const bool repeat = at > 0 && std::equal(record.data + at, record.data + at + kLine,
                                                 record.data + at - kLine);
        if (repeat) {
            if (!skipping)
                std::printf("*\n");
            skipping = true;
            continue;
        }
        skipping = false;
        std::printf("%04zx ", at);
        for (std::size_t i = 0; i < kLine; ++i)
            std::printf(" %02X", record.data[at + i]);
        std::printf("\n");
    }
    // The fields that follow the data area are printed as numbers, after the hex dump.
    std::printf("rangeStart %u\nrangeEnd   %u\nstatus     %u\nrequest    %u\n", record.rangeStart,
                record.rangeEnd, record.status, record.request);
}

// volatile sig_atomic_t is the type a signal handler may set; the watch loops and
// sleepUnlessStopped poll it.
volatile std::sig_atomic_t stopWatching = 0;

void onInterrupt(int) {
    stopWatching = 1;
}

std::string clockText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second, for the %03d field: an epoch count ending in
    // …123456 ms gives 456.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return buffer;
}

void printDataLine(std::uint16_t device, const RecordBuffer& record) {
    std::size_t used = kDataAreaSize;
    // Trailing zero bytes are trimmed, but zero bytes inside are kept: data 01 00 02 00 00 …
    // prints "01 00 02", and data that is all zeros prints "(all zero)".
    while (used > 0 && record.data[used - 1] == 0)
        --used;
    std::printf("%s device %u (%s) status %u:", clockText().c_str(), device,
                HostLabel(device).c_str(), record.status);
    if (used == 0)
        std::printf(" (all zero)");
    for (std::size_t i = 0; i < used; ++i)
        std::printf(" %02X", record.data[i]);
    std::printf("\n");
    // Flushed after each line so that a pipe or file receives every change as it is printed.
    std::fflush(stdout);
}

// The editor of a watching command: opened at the start (a failure there ends the command),
// opened again after a failed read until the table answers. A failure is reported once, and
// the table's answering again once, on standard error.
class WatchedTable {
public:
    // Keeps a reference to the caller's CommandLine, which must outlive this object.
    explicit WatchedTable(const CommandLine& line) : line_(line) {}

    // The editor; nullptr (with the error printed) when the table cannot be opened at the start.
    TableEditor* open() {
        // Uses openEditor, which prints its error; later reopenings go through current() and
        // failed(), so they print only at the start of a failure streak.
        editor_ = openEditor(line_);
        return editor_.get();
    }
    // The editor for the next round; nullptr while the table cannot be opened again.
    TableEditor* current() {
        // An editor is made again only after failed() has dropped the previous one.
        if (!editor_) {
            std::string error;
            editor_ = OpenTableEditor(line_.tablePath, line_.driver, error);
            if (!editor_)
                failed(error);
        }
        return editor_.get();
    }
    // A read that failed: reported when it begins a failure streak; the editor is opened anew
    // for the next round (a file moved away is opened at its path again, a broken connection
    // made anew).
    void failed(std::string error) {
        // The editor is dropped before the early return, so every failed read forces a reopen,
        // even in the middle of a streak.
        editor_.reset();
        if (failing_)
            return;
        failing_ = true;
        std::fprintf(stderr, "dravensil-table: %s: %s; trying again until it answers\n",
                     shownTable(line_).c_str(), error.c_str());
        std::fflush(stderr);
    }
    // A round read whole: true when it ends a failure streak.
    bool answered() {
        // False while nothing was failing, so a caller can use it to learn that a streak has just
        // ended.
        if (!failing_)
            return false;
        failing_ = false;
        std::fprintf(stderr, "dravensil-table: %s answers again\n", shownTable(line_).c_str());
        std::fflush(stderr);
        return true;
    }

private:
    const CommandLine& line_;
    std::unique_ptr<TableEditor> editor_;
    bool failing_ = false;
};

void sleepUnlessStopped(std::int64_t ms) {
    // Sleeps in 20 ms steps so that a signal ends the wait within about 20 ms. The total is
    // rounded up: 50 ms sleeps 60 ms.
    for (std::int64_t slept = 0; slept < ms && !stopWatching; slept += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

std::string ShownTableName(const std::string& location) {
    std::string error;
    const auto tables = MakeTableFactory(location, error);
    // Falls back to fixed text when no factory can be made for the location, and the factory's
    // error is discarded.
    return tables ? tables->tableName() : "the PostgreSQL table";
}

int runInit(const CommandLine& line) {
    if (!expectOperands(line, 0, "[--table PATH] init"))
        return kUsage;
    std::string error;
    // A table on a server is shown by host, port and database: its URI may carry a password.
    const std::string shown = shownTable(line);
    // Created, AlreadyTable and FunctionsRenewed all succeed; only Failed reaches failWith below.
    switch (CreateDevTable(line.tablePath, error)) {
        case CreateResult::Created:
            std::printf("created device table %s\n", shown.c_str());
            return kOk;
        case CreateResult::AlreadyTable:
            std::printf("%s already is a device table; left unchanged\n", shown.c_str());
            return kOk;
        case CreateResult::FunctionsRenewed:
            std::printf(
                "%s already is a device table; its server functions were replaced by this "
                "version's, its devices and records left unchanged\n",
                shown.c_str());
            return kOk;
        case CreateResult::Failed:
            break;
    }
    return failWith(error);
}

int runImport(const CommandLine& line) {
    if (!expectOperands(line, 1, "[--table PATH] import FILE.toml [--allow-empty]"))
        return kUsage;
    const std::string& file = line.operands[0];
    std::string error;
    const std::optional<std::string> content = readTomlText(file, error);
    if (!content)
        return failWith(error + "; nothing imported");
    // Parsing ends at the first fault, so nothing reaches the table unless the whole file parsed.
    DeviceList list;
    if (!parseDeviceList(*content, file, list, error))
        return failWith(error + "; nothing imported");
    // An empty, comment-only or cut-off file would remove every device: only when asked for.
    if (list.devices.empty() && !line.flags.contains("--allow-empty"))
        return failWith(file +
                        ": no [[device]] table; importing it would remove every device of the "
                        "driver (use --allow-empty for that); nothing imported");
    if (list.driver.empty())
        list.driver = line.driver;
    // A mismatch fails only when --driver was given explicitly. Otherwise the file's driver wins:
    // a file for driver "x", run without --driver, imports for "x".
    if (line.driverGiven && list.driver != line.driver)
        return failWith(file + ": the file is for driver '" + list.driver + "', not '" +
                        line.driver + "'; nothing imported");
    // A copy of the command line with the file's driver, so that the editor opens that driver's
    // devices.
    CommandLine forDriver = line;
    forDriver.driver = list.driver;
    auto editor = openEditor(forDriver);
    if (!editor)
        return kFailed;
    // replaceDevices takes the whole list, so devices of the driver that the file does not name
    // are removed by it.
    if (!editor->replaceDevices(list.devices))
        return failWith(shownTable(line) + ": " + editor->error() + "; nothing imported");
    std::printf("imported %zu %s of driver %s into %s\n", list.devices.size(),
                list.devices.size() == 1 ? "device" : "devices", list.driver.c_str(),
                shownTable(line).c_str());
    // Warnings are printed only after a successful import, to standard error, so the summary line
    // stays alone on standard output.
    for (const std::string& warning : list.warnings)
        std::fprintf(stderr, "dravensil-table: warning: %s\n", warning.c_str());
    return kOk;
}

int runList(const CommandLine& line) {
    if (!expectOperands(line, 0, "[--table PATH] [--driver NAME] list"))
        return kUsage;
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
    std::vector<DeviceEntry> devices;
    std::vector<std::uint16_t> held;
    // Both the device list and the held device numbers must be read, or the command fails without
    // printing the grid.
    if (!editor->listDevices(devices) || !editor->heldDevices(held))
        return failWith(shownTable(line) + ": " + editor->error());
    std::printf(
        "%6s %-5s %7s %-10s %-12s %4s %7s %6s %8s %4s %4s %-10s %7s %5s %10s %4s %4s %7s %4s "
        "%-8s %-10s %s\n",
        "number", "host", "station", "areaKind", "port", "mode", "enabled", "period", "baudRate",
        "data", "stop", "parity", "timeout", "count", "start", "base", "unit", "options", "fail",
        "delay", "radio", "hold");
    for (const DeviceEntry& entry : devices) {
        const DevDataStruct& r = entry.record;
        // A linear search for each device; a device is marked "held" when its number is among the
        // held device numbers.
        const bool isHeld = std::find(held.begin(), held.end(), entry.number) != held.end();
        std::printf(
            "%6u %-5s %7u 0x%-8X %-12s %4u %7u %6u %8u %4u %4.1f %-10s %7u %5u %10u %4u %4u "
            "0x%-5X %4u %-8s %-10s %s\n",
            entry.number, HostLabel(entry.number).c_str(), r.station,
            static_cast<unsigned>(r.areaKind), text(fieldText(r.portPath)).c_str(), r.mode,
            r.enabled, r.period, r.baudRate, r.dataBits, static_cast<double>(r.stopBits),
            text(fieldText(r.parity)).c_str(), r.replyTimeout, r.count, r.startAddress,
            r.addressBase, r.unitSelector, r.options, r.failLimit,
            text(fieldText(r.delayText)).c_str(), text(fieldText(r.radioAddress)).c_str(),
            isHeld ? "held" : "-");
    }
    if (devices.empty())
        std::printf("(no devices for driver %s)\n", line.driver.c_str());
    return kOk;
}

int runShowRecord(const CommandLine& line) {
    if (!expectOperands(line, 1, "[--table PATH] show-record N"))
        return kUsage;
    std::string error;
    // Any 16-bit record number is accepted; recordRole names what it is, or "no device record".
    const auto number = parseNumber("record number", line.operands[0], 0, 65535, error);
    if (!number)
        return failWith(error, kUsage);
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
    RecordBuffer record;
    if (!editor->readRecord(static_cast<std::uint16_t>(*number), record))
        return failWith(shownTable(line) + ": " + editor->error());
    std::printf("record %lld of driver %s: %s\n", static_cast<long long>(*number),
                line.driver.c_str(), recordRole(static_cast<std::uint16_t>(*number)).c_str());
    printDump(record);
    return kOk;
}

int runSetRecord(const CommandLine& line) {
    const char* usage = "[--table PATH] set-record N --at OFFSET --bytes HEX";
    if (!expectOperands(line, 1, usage))
        return kUsage;
    const auto at = option(line, "--at");
    const auto hex = option(line, "--bytes");
    if (!at || !hex)
        return failWith(std::string("usage: dravensil-table ") + usage, kUsage);
    std::string error;
    const auto number = parseNumber("record number", line.operands[0], 0, 65535, error);
    // Each parse runs only if the one before it succeeded, so error holds the first failure and
    // the single check of bytes covers all three. The offset may reach the last byte of
    // RecordBuffer, past the data area into the fields that follow it.
    const auto offset =
        number ? parseNumber("--at", *at, 0, sizeof(RecordBuffer) - 1, error) : std::nullopt;
    const auto bytes = offset ? parseHexBytes("--bytes", *hex, error) : std::nullopt;
    if (!bytes)
        return failWith(error, kUsage);
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
    // Taken after the editor opens and held until return, so patchRecord runs under the host's
    // mutex.
    const HostDbLock lock;
    if (!lock.held())
        return kFailed;
    if (!editor->patchRecord(static_cast<std::uint16_t>(*number), static_cast<std::size_t>(*offset),
                             *bytes))
        return failWith("record " + line.operands[0] + ": " + editor->error());
    std::printf("record %s: %zu bytes written at offset %lld\n", line.operands[0].c_str(),
                bytes->size(), static_cast<long long>(*offset));
    return kOk;
}

int runWriteRequest(const CommandLine& line) {
    const char* usage = "[--table PATH] write-request DEV --start S --bytes HEX [--mask HEX]";
    if (!expectOperands(line, 1, usage))
        return kUsage;
    const auto start = option(line, "--start");
    const auto hex = option(line, "--bytes");
    const auto maskHex = option(line, "--mask");
    if (!start || !hex)
        return failWith(std::string("usage: dravensil-table ") + usage, kUsage);
    std::string error;
    const auto device =
        parseNumber("device", line.operands[0], kFirstDeviceNumber, kLastDeviceNumber, error);
    // The start must lie within the data area; the number of bytes is not checked against the area
    // here.
    const auto first =
        device ? parseNumber("--start", *start, 0, kDataAreaSize - 1, error) : std::nullopt;
    const auto values = first ? parseHexBytes("--bytes", *hex, error) : std::nullopt;
    if (!values)
        return failWith(error, kUsage);
    // Empty when --mask is not given, and it is passed on as such.
    std::vector<std::uint8_t> mask;
    if (maskHex) {
        const auto parsed = parseHexBytes("--mask", *maskHex, error);
        if (!parsed)
            return failWith(error, kUsage);
        mask = *parsed;
    }
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
    const HostDbLock lock;
    if (!lock.held())
        return kFailed;
    const auto d = static_cast<std::uint16_t>(*device);
    if (!editor->placeWriteRequest(d, static_cast<std::uint16_t>(*first), *values, mask))
        return failWith("device " + line.operands[0] + ": " + editor->error());
    // The last byte is first + count - 1: --start 10 with 3 bytes prints "10..12". Devices
    // numbered from kSummaryDevices on get the note about the summary byte.
    std::printf(
        "write request for device %u: data bytes %lld..%lld%s\n", d, static_cast<long long>(*first),
        static_cast<long long>(*first + static_cast<std::int64_t>(values->size()) - 1),
        d < kSummaryDevices ? "" : " (no summary byte: found after the device's own good read)");
    return kOk;
}

int runHold(const CommandLine& line) {
    const char* usage = "[--table PATH] hold DEV on|off";
    if (!expectOperands(line, 2, usage))
        return kUsage;
    std::string error;
    const auto device =
        parseNumber("device", line.operands[0], kFirstDeviceNumber, kLastDeviceNumber, error);
    if (!device)
        return failWith(error, kUsage);
    const std::string& state = line.operands[1];
    if (state != "on" && state != "off")
        return failWith(std::string("usage: dravensil-table ") + usage, kUsage);
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
    // No database mutex is taken here, unlike set-record and write-request.
    if (!editor->setHold(static_cast<std::uint16_t>(*device), state == "on"))
        return failWith(shownTable(line) + ": " + editor->error());
    std::printf("device %lld: data record stores %s\n", static_cast<long long>(*device),
                state == "on" ? "held back" : "allowed");
    return kOk;
}

int runWatch(const CommandLine& line) {
    if (!expectOperands(line, 0, "[--table PATH] watch [--interval MS]"))
        return kUsage;
    std::string error;
    // 500 ms unless --interval gives a value in 10..3600000.
    std::int64_t interval = 500;
    if (const auto given = option(line, "--interval")) {
        const auto parsed = parseNumber("--interval", *given, 10, 3600000, error);
        if (!parsed)
            return failWith(error, kUsage);
        interval = *parsed;
    }
    WatchedTable table(line);
    if (!table.open())
        return kFailed;
    // The handlers are installed only after the first open succeeds, so an open that fails ends
    // the command normally.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // The record last printed for each device; a device is printed again only when its record
    // differs from this one.
    std::map<std::uint16_t, RecordBuffer> shown;
    bool firstRound = true;
    // sleepUnlessStopped is the loop's step, so every continue below also waits one interval
    // before the next try.
    for (; !stopWatching; sleepUnlessStopped(interval)) {
        TableEditor* editor = table.current();
        if (!editor)
            continue;
        // A round is read whole before any of it is shown, so that a table that fails half-way
        // shows nothing of a half-read round.
        std::vector<DeviceEntry> devices;
        std::vector<std::pair<std::uint16_t, RecordBuffer>> round;
        bool read = editor->listDevices(devices);
        for (std::size_t i = 0; read && i < devices.size(); ++i) {
            // The entry is added first and then read into place; a failed read leaves the round
            // incomplete, and the round is then discarded.
            RecordBuffer& record = round.emplace_back(devices[i].number, RecordBuffer{}).second;
            read = editor->readRecord(dataRecord(devices[i].number), record);
        }
        if (!read) {
            // A table missing at the start ends the command; later it is waited for.
            if (firstRound)
                return failWith(shownTable(line) + ": " + editor->error());
            table.failed(editor->error());
            continue;
        }
        firstRound = false;
        // After a failure every value is shown again: what the table holds now.
        if (table.answered())
            shown.clear();
        for (const auto& [device, record] : round) {
            const auto before = shown.find(device);
            // The whole RecordBuffer is compared, so a change of status or of the range fields
            // alone prints the line again.
            if (before != shown.end() && std::memcmp(&before->second, &record, sizeof record) == 0)
                continue;
            shown[device] = record;
            printDataLine(device, record);
        }
    }
    return kOk;
}

// On a table that standby drivers share, which of them stores the values: the one that leads.
// Nothing on a table no standby driver ever led.
void printLeader(const CommandLine& line) {
    // Nothing is printed unless the table path is a PostgreSQL URI.
    if (!IsPostgresUri(line.tablePath))
        return;
    std::string error;
    const std::optional<LeaderInfo> leader = ReadLeader(line.tablePath, line.driver, error);
    // When no leader is returned and error is set, nothing is printed, so the grid still shows.
    if (leader)
        std::printf("values stored by the leading driver on %s, pid %lld, leading since %s\n",
                    leader->host.c_str(), static_cast<long long>(leader->pid),
                    UtcText(leader->sinceMs).c_str());
    else if (error.empty())
        std::printf("no driver of %s leads now: no values are being stored\n", line.driver.c_str());
}

int runStats(const CommandLine& line) {
    const char* usage = "[--table PATH] [--driver NAME] stats [--watch] [--port COMn]";
    if (!expectOperands(line, 0, usage))
        return kUsage;
    std::optional<std::uint16_t> port;
    if (const auto given = option(line, "--port")) {
        // --port keeps only rows of that port: "--port com3" keeps rows whose port is 3.
        port = ParseComPort(*given);
        if (!port)
            return failWith("--port: '" + *given + "' is not a port name COM1..COM256", kUsage);
    }
    WatchedTable table(line);
    if (!table.open())
        return kFailed;
    const bool watch = line.flags.contains("--watch");
    // Decides whether each round clears the screen or only starts a new block.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    if (watch) {
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
    }
    bool firstRound = true;
    // Without --watch the body runs once; with it, rounds go on until a signal.
    do {
        std::vector<LineStatsRow> rows;
        std::vector<DeviceEntry> devices;
        TableEditor* editor = table.current();
        if (!editor) {
            // In a do-while, continue jumps straight to the condition, so the wait must come
            // before it or failed rounds would repeat without pause.
            sleepUnlessStopped(1000);
            continue;
        }
        if (!editor->lineStats(rows) || !editor->listDevices(devices)) {
            // Without --watch, or at the start, a failure ends the command; later the table
            // is waited for.
            if (!watch || firstRound)
                return failWith(shownTable(line) + ": " + editor->error());
            table.failed(editor->error());
            sleepUnlessStopped(1000);
            continue;
        }
        firstRound = false;
        // The result is ignored: stats redraws every row each round, so there is nothing kept to
        // clear.
        table.answered();
        // Rows of devices no longer in the driver's list, or of other ports, are left out.
        std::erase_if(rows, [&](const LineStatsRow& row) {
            const bool listed =
                std::any_of(devices.begin(), devices.end(),
                            [&](const DeviceEntry& entry) { return entry.number == row.device; });
            return !listed || (port && row.port != *port);
        });
        if (watch) {
            // A terminal is redrawn in place; a pipe or file gets one block per second.
            std::printf("%sline statistics of driver %s at %s (Ctrl-C ends)\n",
                        terminal ? "\x1b[H\x1b[2J" : "\n", line.driver.c_str(),
                        clockText().substr(0, 8).c_str());
        }
        if (rows.empty()) {
            std::printf(
                "(no line statistics of driver %s%s yet: the driver stores them about "
                "once a second while it polls)\n",
                line.driver.c_str(), port ? (" on COM" + std::to_string(*port)).c_str() : "");
        } else {
            const std::string grid = LineStatsGrid(rows);
            std::fwrite(grid.data(), 1, grid.size(), stdout);
        }
        printLeader(line);
        std::fflush(stdout);
        if (watch)
            sleepUnlessStopped(1000);
    } while (watch && !stopWatching);
    return kOk;
}

int runCopy(const CommandLine& line) {
    if (!expectOperands(line, 2, "copy FROM TO"))
        return kUsage;
    // A copy covers all drivers, so an explicit --driver is refused rather than ignored.
    if (line.driverGiven)
        return failWith(
            "copy moves the devices and records of every driver; --driver does not "
            "apply to it",
            kUsage);
    const std::string& from = line.operands[0];
    const std::string& to = line.operands[1];
    // Both display names are worked out before anything is opened, for use in the messages below.
    const std::string fromName = ShownTableName(from);
    const std::string toName = ShownTableName(to);
    std::string error;
    // The editors' driver name is not used: a copy reads and writes every driver's rows.
    auto source = OpenTableEditor(from, line.driver, error);
    if (!source)
        return failWith(error + "; nothing copied");
    // The host changes no record while the copy runs, so that the copy is the table as it was.
    const HostDbLock lock;
    if (!lock.held())
        return kFailed;
    TableContents contents;
    if (!source->readTable(contents))
        return failWith(fromName + ": " + source->error() + "; nothing copied");
    // The source editor is closed before the destination is created and opened.
    source.reset();
    // The destination is made only once the source has been read whole.
    if (CreateDevTable(to, error) == CreateResult::Failed)
        return failWith(error + "; nothing copied");
    auto destination = OpenTableEditor(to, line.driver, error);
    if (!destination)
        return failWith(error + "; nothing copied");
    if (!destination->fillEmptyTable(contents))
        return failWith(toName + ": " + destination->error() + "; nothing copied");
    // Drivers are counted from device and record rows only, each name once; holds and statistics
    // rows add none.
    std::set<std::string> drivers;
    for (const TableContents::Device& device : contents.devices)
        drivers.insert(device.driver);
    for (const TableContents::Record& record : contents.records)
        drivers.insert(record.driver);
    std::printf(
        "copied %zu devices, %zu records, %zu holds and %zu line statistics rows of %zu "
        "%s from %s to %s\n",
        contents.devices.size(), contents.records.size(), contents.holds.size(),
        contents.stats.size(), drivers.size(), drivers.size() == 1 ? "driver" : "drivers",
        fromName.c_str(), toName.c_str());
    return kOk;
}

}  // namespace dravensil
