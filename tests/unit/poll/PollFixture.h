#pragma once
// A port under test: virtual clock, scripted line on COM2, in-memory table, recording host and
// status window, and a Modbus slave that answers standard reads from its register and coil
// images behind the radio prefix.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devtable/DevDataStruct.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/WaitDbMutex.h"
#include "fakes/FakeNamedMutex.h"
#include "fakes/MemoryDevTable.h"
#include "fakes/MemoryFileStore.h"
#include "fakes/RecordingHostLink.h"
#include "fakes/RecordingPortOwner.h"
#include "fakes/ScriptedSerialPort.h"
#include "fakes/TestDevice.h"
#include "fakes/VirtualClock.h"
#include "link/HostWindows.h"
#include "link/PortContext.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "poll/PollCycle.h"
#include "poll/PortSetUp.h"
#include "poll/PortThread.h"
#include "serial/Frame.h"

namespace dravensil::test {

inline constexpr char kCom2[] = "\\\\.\\COM2";

// A read device on COM2 with short time-outs: station 1, four holding registers from 0.
inline DevDataStruct ReadDevice(std::uint16_t station = 1, std::int32_t areaKind = 0x4,
                                std::uint16_t count = 4) {
    DevDataStruct rec = TestDevice(kCom2);
    rec.station = station;
    rec.areaKind = areaKind;
    rec.replyTimeout = 100;
    rec.count = count;
    return rec;
}

// A request as the slave saw it (radio prefix stripped).
struct SeenRequest {
    std::uint8_t station;
    std::uint8_t function;
    std::uint16_t address;
    std::uint16_t quantity;
};

inline std::optional<SeenRequest> ParseRequest(const std::vector<std::uint8_t>& written) {
    if (written.size() != 10)
        return std::nullopt;
    return SeenRequest{written[2], written[3],
                       static_cast<std::uint16_t>(written[4] << 8 | written[5]),
                       static_cast<std::uint16_t>(written[6] << 8 | written[7])};
}

// Appends the Modbus CRC (order 0) to a frame.
inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    const std::uint16_t crc = Crc16(frame.data(), static_cast<std::uint16_t>(frame.size()), 0);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

// Slaves behind the line: registers and coils by station; a silenced station never answers, and
// a refused function is never answered by any station.
struct ModbusSlaves {
    std::map<std::uint8_t, std::vector<std::uint16_t>> registers;
    std::map<std::uint8_t, std::vector<std::uint8_t>> coils;  // one byte per coil, 0 or 1
    std::set<std::uint8_t> silent;
    std::set<std::uint8_t> refused;  // function codes
    std::uint32_t delayMs = 10;

    static std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
        return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    }
    template <typename T>
    static T& At(std::vector<T>& image, std::size_t address) {
        if (image.size() <= address)
            image.resize(address + 1, 0);
        return image[address];
    }

    // Takes the values of a write request (behind the radio prefix) into the images, as the
    // slave does before it acknowledges.
    void apply(const std::vector<std::uint8_t>& w) {
        const std::uint8_t station = w[2];
        const std::uint16_t address = Word(w, 4);
        const std::uint16_t quantity = Word(w, 6);
        switch (w[3]) {
            case 5:
                At(coils[station], address) = w[6] == 0xFF || w[7] == 0xFF ? 1 : 0;
                return;
            case 6:
                At(registers[station], address) = quantity;
                return;
            case 15:
                for (std::uint32_t i = 0; i < quantity && 9 + i / 8 < w.size() - 2; ++i)
                    At(coils[station], address + i) = (w[9 + i / 8] >> (i % 8)) & 1;
                return;
            case 16:
                for (std::uint32_t i = 0; i < quantity && 10 + 2 * i < w.size() - 2; ++i)
                    At(registers[station], address + i) = Word(w, 9 + 2 * i);
                return;
            default:
                return;
        }
    }

    std::optional<ScriptedReply> answer(const std::vector<std::uint8_t>& written) {
        if (written.size() < 4 || refused.count(written[3]) != 0)
            return std::nullopt;
        if (written.size() >= 10 && silent.count(written[2]) == 0 &&
            (written[3] == 5 || written[3] == 6 || written[3] == 15 || written[3] == 16)) {
            apply(written);
            // Writes are acknowledged by echoing station, function, address and quantity.
            std::vector<std::uint8_t> reply{0x0C, 0x00};
            const auto body = WithCrc({written.begin() + 2, written.begin() + 8});
            reply.insert(reply.end(), body.begin(), body.end());
            return ScriptedReply{reply, delayMs, 0};
        }
        const auto request = ParseRequest(written);
        if (!request || silent.count(request->station) != 0)
            return std::nullopt;
        std::vector<std::uint8_t> frame{request->station, request->function, 0};
        if (request->function == 3 || request->function == 4) {
            const auto found = registers.find(request->station);
            for (std::uint32_t i = 0; i < request->quantity; ++i) {
                const std::uint32_t a = request->address + i;
                const std::uint16_t value =
                    found != registers.end() && a < found->second.size() ? found->second[a] : 0;
                frame.push_back(static_cast<std::uint8_t>(value >> 8));
                frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
            }
        } else if (request->function == 1 || request->function == 2) {
            const auto found = coils.find(request->station);
            frame.resize(3 + (request->quantity + 7u) / 8, 0);
            for (std::uint32_t i = 0; i < request->quantity; ++i) {
                const std::uint32_t a = request->address + i;
                if (found != coils.end() && a < found->second.size() && found->second[a] != 0) {
                    frame[3 + i / 8] = static_cast<std::uint8_t>(frame[3 + i / 8] | 1u << (i % 8));
                }
            }
        } else {
            return std::nullopt;
        }
        frame[2] = static_cast<std::uint8_t>(frame.size() - 3);
        std::vector<std::uint8_t> reply{0x0C, 0x00};
        const auto body = WithCrc(frame);
        reply.insert(reply.end(), body.begin(), body.end());
        return ScriptedReply{reply, delayMs, 0};
    }
};

// A registry that knows only the report folder (empty: none).
class StubRegistry final : public Registry {
public:
    std::string reportPath;
    std::optional<std::string> readString(std::string_view, std::string_view) override {
        if (reportPath.empty())
            return std::nullopt;
        return reportPath;
    }
};

// INI values and writes kept in memory; values are looked up by key alone.
class MemoryIni final : public IniStore {
public:
    struct Write {
        std::string path, section, key, value;
    };
    void set(const std::string& key, std::string value) {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }
    std::string read(const std::string&, std::string_view, std::string_view key,
                     std::string_view defaultValue, std::size_t) override {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(std::string(key));
        return found != values_.end() ? found->second : std::string(defaultValue);
    }
    bool write(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) override {
        std::lock_guard lock(mutex_);
        writes_.push_back({path, std::string(section), std::string(key), std::string(value)});
        return true;
    }
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    void prepareWrite(const std::string& path) override {
        std::lock_guard lock(mutex_);
        prepared_.push_back(path);
    }
    std::vector<std::string> prepared() const {
        std::lock_guard lock(mutex_);
        return prepared_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::vector<Write> writes_;
    std::vector<std::string> prepared_;
};

// One port's world: build one per test, or one per case of a table.
class PortRig {
public:
    PortRig() {
        host.addWindow(std::string(kHostMainWindowTitle));
        line().onWrite(
            [this](const std::vector<std::uint8_t>& written) { return slaves.answer(written); });
    }

    ScriptedSerialPort& line() { return opener.port(kCom2); }

    // The requests the line received, prefix stripped.
    std::vector<SeenRequest> requests() {
        std::vector<SeenRequest> seen;
        for (const auto& written : line().writes()) {
            if (const auto request = ParseRequest(written))
                seen.push_back(*request);
        }
        return seen;
    }
    std::size_t requestsTo(std::uint8_t station) {
        std::size_t n = 0;
        for (const auto& request : requests())
            n += request.station == station ? 1 : 0;
        return n;
    }

    // Places a write request for device d the way the host does, without holding the device:
    // the values into its data record from byte start, the range with status and request byte 1
    // into its write request record, the mask into its write mask record, its summary flags.
    void PlaceWriteRequest(std::uint16_t d, std::uint16_t start,
                           const std::vector<std::uint8_t>& values,
                           const std::vector<std::uint8_t>& mask = {}) {
        RecordBuffer data = table.record(dataRecord(d));
        std::copy(values.begin(), values.end(), data.data + start);
        table.setRecord(dataRecord(d), data);
        RecordBuffer request = table.record(writeRequestRecord(d));
        request.rangeStart = start;
        request.rangeEnd = static_cast<std::uint16_t>(start + values.size() - 1);
        request.status = 1;
        request.request = 1;
        table.setRecord(writeRequestRecord(d), request);
        if (!mask.empty()) {
            RecordBuffer masks = table.record(writeMaskRecord(d));
            std::copy(mask.begin(), mask.end(), masks.data + start);
            table.setRecord(writeMaskRecord(d), masks);
        }
        RecordBuffer summary = table.record(kWriteSummaryRecord);
        flagSummary(summary, d);
        table.setRecord(kWriteSummaryRecord, summary);
    }

    // Runs set-up; the context then steps pass by pass.
    PortContext& SetUpPort() {
        ctx = std::make_unique<PortContext>(env, owner, 2);
        EXPECT_TRUE(SetUpPortThread(*ctx));
        return *ctx;
    }
    void Passes(int n) {
        for (int i = 0; i < n; ++i)
            RunPass(*ctx);
    }

    std::uint32_t row(std::uint16_t d) { return static_cast<std::uint32_t>(d) + 1; }
    std::string statusOf(std::uint16_t d) { return owner.cell(row(d), GridColumn::Status); }
    std::string promptOf(std::uint16_t d) { return owner.cell(row(d), GridColumn::Prompt); }
    // Data-record stores with status byte 1 (offline) of device d.
    std::size_t offlineStores(std::uint16_t d) {
        std::size_t n = 0;
        for (const auto& call : table.stores(dataRecord(d)))
            n += call.buffer.status == 1 ? 1 : 0;
        return n;
    }

    VirtualClock clock;
    ScriptedSerialOpener opener{clock};
    RecordingHostLink host;
    MemoryDevTable table;
    FakeMutexProvider mutexes;
    MemoryIni ini;
    StubRegistry registry;
    ReportFolder reportFolder;
    MemoryFileStore files;
    PortEnv env{clock, opener, host, table, mutexes, ini, registry, reportFolder, files, ""};
    RecordingPortOwner owner;
    ModbusSlaves slaves;
    std::unique_ptr<PortContext> ctx;
};

class PollFixture : public ::testing::Test, public PortRig {};

}  // namespace dravensil::test
