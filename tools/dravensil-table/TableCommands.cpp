#include "TableCommands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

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

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int failWith(const std::string& message, int code = kFailed) {
    std::fprintf(stderr, "dravensil-table: %s\n", message.c_str());
    return code;
}

// The table for messages: a table on a server by host, port and database, never by its URI,
// which may carry a password.
std::string shownTable(const CommandLine& line) {
    std::string error;
    const auto tables = MakeTableFactory(line.tablePath, error);
    return tables ? tables->tableName() : "the PostgreSQL table";
}

std::unique_ptr<TableEditor> openEditor(const CommandLine& line) {
    std::string error;
    auto editor = OpenTableEditor(line.tablePath, line.driver, error);
    if (!editor)
        failWith(error);
    return editor;
}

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
    HostDbLock() {
        mutex_ = makeSystemMutexProvider()->createOrOpen(kDbMutexName);
        held_ = mutex_ && WaitDbMutex(*mutex_, false);
    }
    ~HostDbLock() {
        if (held_)
            mutex_->release();
    }
    HostDbLock(const HostDbLock&) = delete;
    HostDbLock& operator=(const HostDbLock&) = delete;

    // False (with the message printed) when the mutex could not be had.
    bool held() const {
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
    return found->second;
}

std::string text(std::string_view gbk) {
    return gbkToUtf8Lossy(gbk);
}

// What a record number is to the driver, for the dump's heading.
std::string recordRole(std::uint16_t n) {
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
    for (std::uint16_t d = kFirstDeviceNumber; d <= kLastDeviceNumber; ++d)
        for (const Role& role : roles)
            if (role.number(d) == n)
                return std::string(role.name) + " of device " + std::to_string(d);
    return "no device record";
}

void printDump(const RecordBuffer& record) {
    constexpr std::size_t kLine = 16;
    bool skipping = false;
    for (std::size_t at = 0; at < kDataAreaSize; at += kLine) {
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
    std::printf("rangeStart %u\nrangeEnd   %u\nstatus     %u\nrequest    %u\n", record.rangeStart,
                record.rangeEnd, record.status, record.request);
}

volatile std::sig_atomic_t stopWatching = 0;

void onInterrupt(int) {
    stopWatching = 1;
}

std::string clockText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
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
    while (used > 0 && record.data[used - 1] == 0)
        --used;
    std::printf("%s device %u (%s) status %u:", clockText().c_str(), device,
                HostLabel(device).c_str(), record.status);
    if (used == 0)
        std::printf(" (all zero)");
    for (std::size_t i = 0; i < used; ++i)
        std::printf(" %02X", record.data[i]);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int runInit(const CommandLine& line) {
    if (!expectOperands(line, 0, "[--table PATH] init"))
        return kUsage;
    std::string error;
    // A table on a server is shown by host, port and database: its URI may carry a password.
    const std::string shown = shownTable(line);
    switch (CreateDevTable(line.tablePath, error)) {
        case CreateResult::Created:
            std::printf("created device table %s\n", shown.c_str());
            return kOk;
        case CreateResult::AlreadyTable:
            std::printf("%s already is a device table; left unchanged\n", shown.c_str());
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
    if (line.driverGiven && list.driver != line.driver)
        return failWith(file + ": the file is for driver '" + list.driver + "', not '" +
                        line.driver + "'; nothing imported");
    CommandLine forDriver = line;
    forDriver.driver = list.driver;
    auto editor = openEditor(forDriver);
    if (!editor)
        return kFailed;
    if (!editor->replaceDevices(list.devices))
        return failWith(shownTable(line) + ": " + editor->error() + "; nothing imported");
    std::printf("imported %zu %s of driver %s into %s\n", list.devices.size(),
                list.devices.size() == 1 ? "device" : "devices", list.driver.c_str(),
                shownTable(line).c_str());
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
    const auto offset =
        number ? parseNumber("--at", *at, 0, sizeof(RecordBuffer) - 1, error) : std::nullopt;
    const auto bytes = offset ? parseHexBytes("--bytes", *hex, error) : std::nullopt;
    if (!bytes)
        return failWith(error, kUsage);
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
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
    const auto first =
        device ? parseNumber("--start", *start, 0, kDataAreaSize - 1, error) : std::nullopt;
    const auto values = first ? parseHexBytes("--bytes", *hex, error) : std::nullopt;
    if (!values)
        return failWith(error, kUsage);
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
    std::int64_t interval = 500;
    if (const auto given = option(line, "--interval")) {
        const auto parsed = parseNumber("--interval", *given, 10, 3600000, error);
        if (!parsed)
            return failWith(error, kUsage);
        interval = *parsed;
    }
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::map<std::uint16_t, RecordBuffer> shown;
    while (!stopWatching) {
        std::vector<DeviceEntry> devices;
        if (!editor->listDevices(devices))
            return failWith(shownTable(line) + ": " + editor->error());
        for (const DeviceEntry& entry : devices) {
            RecordBuffer record;
            if (!editor->readRecord(dataRecord(entry.number), record))
                return failWith(shownTable(line) + ": " + editor->error());
            const auto before = shown.find(entry.number);
            if (before != shown.end() && std::memcmp(&before->second, &record, sizeof record) == 0)
                continue;
            shown[entry.number] = record;
            printDataLine(entry.number, record);
        }
        for (std::int64_t slept = 0; slept < interval && !stopWatching; slept += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return kOk;
}

// On a table that standby drivers share, which of them stores the values: the one that leads.
// Nothing on a table no standby driver ever led.
void printLeader(const CommandLine& line) {
    if (!IsPostgresUri(line.tablePath))
        return;
    std::string error;
    const std::optional<LeaderInfo> leader = ReadLeader(line.tablePath, line.driver, error);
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
        port = ParseComPort(*given);
        if (!port)
            return failWith("--port: '" + *given + "' is not a port name COM1..COM256", kUsage);
    }
    auto editor = openEditor(line);
    if (!editor)
        return kFailed;
    const bool watch = line.flags.contains("--watch");
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    if (watch) {
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
    }
    do {
        std::vector<LineStatsRow> rows;
        std::vector<DeviceEntry> devices;
        if (!editor->lineStats(rows) || !editor->listDevices(devices))
            return failWith(shownTable(line) + ": " + editor->error());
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
        for (int slept = 0; watch && slept < 1000 && !stopWatching; slept += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (watch && !stopWatching);
    return kOk;
}

}  // namespace dravensil
