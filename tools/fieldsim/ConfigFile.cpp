/*
 * Reads the simulator's TOML configuration into SimConfig and checks the result. loadConfigFile
 * parses the file and fills the top-level paths. It then hands each [[port]] table to a Reader,
 * which descends into ports, stations, areas and events. Every failed Reader check throws
 * std::runtime_error carrying the file path and the line of the offending node. validateConfig
 * then checks rules that span entries, such as unique port names and station ids, the port name
 * form and area bounds, so it needs every port already collected.
 */
#include "ConfigFile.h"

#include <toml++/toml.h>

#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "StationModels.h"
#include "TomlInput.h"

namespace fieldsim {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reader holds only the file path, so its methods are const. Each method either returns a value or
// throws through fail.
class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    // The message reads path:line: text, with the line taken from where the node starts in the
    // file.
    [[noreturn]] void fail(const toml::node& node, const std::string& message) const {
        std::ostringstream text;
        text << path_ << ":" << node.source().begin.line << ": " << message;
        throw std::runtime_error(text.str());
    }

    // Rejects any key of table that is not in keys, so a misspelt key is an error instead of being
    // ignored. where names the table in the message.
    void allowOnly(const toml::table& table, std::string_view where,
                   std::initializer_list<std::string_view> keys) const {
        for (const auto& [key, node] : table) {
            bool known = false;
            for (auto k : keys) {
                known = known || key.str() == k;
            }
            if (!known) {
                fail(node, "unknown key '" + std::string(key.str()) + "' in " + std::string(where));
            }
        }
    }

    std::string text(const toml::node& node, std::string_view key) const {
        if (!node.is_string()) {
            fail(node, std::string(key) + " must be a string");
        }
        return node.as_string()->get();
    }

    bool flag(const toml::node& node, std::string_view key) const {
        if (!node.is_boolean()) {
            fail(node, std::string(key) + " must be true or false");
        }
        return node.as_boolean()->get();
    }

    // A wrong type and an out-of-range value fail with the same message stating the allowed range,
    // so a float such as 3.0 fails like an integer that is too large.
    std::int64_t integer(const toml::node& node, std::string_view key, std::int64_t low,
                         std::int64_t high) const {
        if (!node.is_integer() || node.as_integer()->get() < low ||
            node.as_integer()->get() > high) {
            fail(node, std::string(key) + " must be an integer " + std::to_string(low) + ".." +
                           std::to_string(high));
        }
        return node.as_integer()->get();
    }

    // An area is either a bare count, which keeps AreaConfig's default start and has no initial
    // values, or a table whose missing keys keep AreaConfig's defaults.
    AreaConfig area(const toml::node& node, std::string_view key) const {
        AreaConfig area;
        if (node.is_integer()) {
            // 65536 is allowed because an area covering addresses 0..65535 has 65536 entries.
            // Whether start plus count fits is checked later, in validateConfig.
            area.count = static_cast<std::uint32_t>(integer(node, key, 0, 65536));
            return area;
        }
        if (!node.is_table()) {
            fail(node, std::string(key) + " must be a count or a table {start, count, values}");
        }
        const toml::table& table = *node.as_table();
        allowOnly(table, key, {"start", "count", "values"});
        if (auto* n = table.get("start")) {
            area.start = static_cast<std::uint32_t>(integer(*n, "start", 0, 65535));
        }
        if (auto* n = table.get("count")) {
            area.count = static_cast<std::uint32_t>(integer(*n, "count", 0, 65536));
        }
        if (auto* n = table.get("values")) {
            if (!n->is_array()) {
                fail(*n, "values must be an array of integers 0..65535");
            }
            for (const auto& v : *n->as_array()) {
                area.values.push_back(static_cast<std::uint16_t>(integer(v, "values", 0, 65535)));
            }
        }
        return area;
    }

    // Spaces are allowed only between pairs: "01 03" gives 0x01 0x03, while "0 1" fails because
    // the space meets a half-read byte. An empty string gives no bytes, not an error.
    Bytes hexBytes(const toml::node& node, std::string_view key) const {
        const std::string digits = text(node, key);
        Bytes bytes;
        int high = -1;
        for (char c : digits) {
            if (c == ' ' && high < 0) {
                continue;
            }
            const int digit = hexDigit(c);
            if (digit < 0) {
                fail(node, std::string(key) + " must be hex byte pairs such as \"01 03 02\"");
            }
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
                high = -1;
            }
        }
        if (high >= 0) {
            fail(node, std::string(key) + " ends in half a byte");
        }
        return bytes;
    }

    EventConfig event(const toml::node& node) const {
        if (!node.is_table()) {
            fail(node, "events must be an array of tables {record, number, alarm, year, ...}");
        }
        const toml::table& table = *node.as_table();
        allowOnly(table, "event",
                  {"record", "number", "alarm", "year", "month", "day", "hour", "minute", "second",
                   "value"});
        EventConfig event;
        // Each key is optional, and an absent one leaves the EventConfig default. Only year has a
        // floor, 2000; every other field takes 0..65535.
        const auto field = [&](std::string_view key, std::uint16_t& value, std::int64_t low,
                               std::int64_t high) {
            if (auto* n = table.get(key)) {
                value = static_cast<std::uint16_t>(integer(*n, key, low, high));
            }
        };
        field("record", event.record, 0, 65535);
        field("number", event.number, 0, 65535);
        field("alarm", event.alarm, 0, 65535);
        field("year", event.year, 2000, 65535);
        field("month", event.month, 0, 65535);
        field("day", event.day, 0, 65535);
        field("hour", event.hour, 0, 65535);
        field("minute", event.minute, 0, 65535);
        field("second", event.second, 0, 65535);
        field("value", event.value, 0, 65535);
        return event;
    }

    // Keys that only one model reads; given to another model they are an error.
    void modelKeys(const toml::table& table, StationConfig& station) const {
        // For a key that is present, fails unless the station's model is the model that owns the
        // key. The check relies on station.model having been read already, which is why station
        // calls modelKeys last.
        const auto only = [&](std::string_view key, const char* model) -> const toml::node* {
            const toml::node* n = table.get(key);
            if (n != nullptr && station.model != model) {
                fail(*n, std::string(key) + " belongs to model \"" + model + "\"");
            }
            return n;
        };
        if (auto* n = only("reply", kModelRawEcho)) {
            station.modelConfig.rawReply = hexBytes(*n, "reply");
        }
        if (auto* n = only("reply_crc", kModelRawEcho)) {
            station.modelConfig.rawReplyCrc = flag(*n, "reply_crc");
        }
        if (auto* n = only("require_crc", kModelRawEcho)) {
            station.modelConfig.rawRequireCrc = flag(*n, "require_crc");
        }
        if (auto* n = only("events", kModelEventQueue)) {
            if (!n->is_array()) {
                fail(*n, "events must be an array of tables {record, number, alarm, year, ...}");
            }
            for (const auto& e : *n->as_array()) {
                station.modelConfig.events.push_back(event(e));
            }
        }
    }

    // The allowed keys must include the model-specific ones too, because allowOnly runs before
    // modelKeys and would otherwise reject them.
    StationConfig station(const toml::table& table) const {
        allowOnly(table, "station",
                  {"id", "model", "reply_prefix", "crc_order", "coils", "discrete_inputs",
                   "holding_registers", "input_registers", "fault", "reply", "reply_crc",
                   "require_crc", "events"});
        StationConfig station;
        const toml::node* id = table.get("id");
        if (id == nullptr) {
            fail(table, "station needs an id");
        }
        // id is required and limited to 1..247, the Modbus station address range.
        station.id = static_cast<int>(integer(*id, "id", 1, 247));
        if (auto* n = table.get("model")) {
            station.model = text(*n, "model");
            if (!isStationModel(station.model)) {
                fail(*n, "unknown station model '" + station.model +
                             "' (known: " + stationModelNames() + ")");
            }
        }
        if (auto* n = table.get("reply_prefix")) {
            station.replyPrefix = flag(*n, "reply_prefix");
        }
        // crc_order accepts exactly two words: "swapped" sets swappedCrc and "modbus" clears it.
        if (auto* n = table.get("crc_order")) {
            const std::string order = text(*n, "crc_order");
            if (order != "modbus" && order != "swapped") {
                fail(*n, "crc_order must be \"modbus\" or \"swapped\"");
            }
            station.swappedCrc = order == "swapped";
        }
        if (auto* n = table.get("coils")) {
            station.coils = area(*n, "coils");
        }
        if (auto* n = table.get("discrete_inputs")) {
            station.discreteInputs = area(*n, "discrete_inputs");
        }
        if (auto* n = table.get("holding_registers")) {
            station.holdingRegisters = area(*n, "holding_registers");
        }
        if (auto* n = table.get("input_registers")) {
            station.inputRegisters = area(*n, "input_registers");
        }
        if (auto* n = table.get("fault")) {
            // The fault string is split on whitespace and parsed by the same parseFault that the
            // control socket's fault command uses.
            const std::vector<std::string> words = splitWords(text(*n, "fault"));
            std::string error;
            const auto fault = parseFault(words, error);
            if (!fault) {
                fail(*n, error);
            }
            station.fault = *fault;
        }
        modelKeys(table, station);
        return station;
    }

    PortConfig port(const toml::table& table) const {
        allowOnly(table, "port",
                  {"name", "link", "listen", "prefix", "gap_ms", "drop_silent", "station"});
        PortConfig port;
        const toml::node* name = table.get("name");
        if (name == nullptr) {
            fail(table, "port needs a name such as \"COM3\"");
        }
        port.name = text(*name, "name");
        if (auto* n = table.get("link")) {
            port.link = text(*n, "link");
        }
        if (auto* n = table.get("listen")) {
            port.listen = text(*n, "listen");
        }
        if (auto* n = table.get("prefix")) {
            port.prefix = flag(*n, "prefix");
        }
        if (auto* n = table.get("gap_ms")) {
            port.gapMs = static_cast<int>(integer(*n, "gap_ms", 1, 10000));
        }
        if (auto* n = table.get("drop_silent")) {
            port.dropSilentSeconds = static_cast<int>(integer(*n, "drop_silent", 1, 3600));
        }
        if (auto* n = table.get("station")) {
            // An inline array or a single table is refused. Only [[port.station]] entries get
            // through, so as_table below always finds a table.
            if (!n->is_array_of_tables()) {
                fail(*n, "station must be written as [[port.station]] tables");
            }
            for (const auto& s : *n->as_array()) {
                port.stations.push_back(station(*s.as_table()));
            }
        }
        return port;
    }

private:
    std::string path_;
};

}  // namespace

// Splits on any run of whitespace; an empty or blank string gives no words.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

void loadConfigFile(const std::string& path, SimConfig& config) {
    std::string error;
    std::optional<toml::table> parsed = dravensil::loadTomlFile(path, error);
    if (!parsed)
        throw std::runtime_error(error);
    const toml::table& root = *parsed;
    const Reader reader(path);
    reader.allowOnly(root, "the top level", {"dir", "socket", "registry", "report_path", "port"});
    auto setText = [&](std::string_view key, std::string& field) {
        // A key fills its field only while the field is still empty, so a value already in config
        // before loading wins over the file's.
        if (auto* n = root.get(key); n != nullptr && field.empty()) {
            field = reader.text(*n, key);
        }
    };
    setText("dir", config.dir);
    setText("socket", config.socketPath);
    setText("registry", config.registryPath);
    setText("report_path", config.reportPath);
    // Ports are appended, so any ports already in config stay ahead of the file's ports.
    if (auto* n = root.get("port")) {
        if (!n->is_array_of_tables()) {
            reader.fail(*n, "port must be written as [[port]] tables");
        }
        for (const auto& p : *n->as_array()) {
            config.ports.push_back(reader.port(*p.as_table()));
        }
    }
}

void validateConfig(const SimConfig& config) {
    if (config.ports.empty()) {
        throw std::runtime_error("no ports: give --port COMn or a config file with [[port]]");
    }
    std::set<std::string> names;
    for (const PortConfig& port : config.ports) {
        int number = 0;
        // The length bounds allow one to three digits after COM, so stoi cannot overflow. "COM7"
        // passes, while "COM0", "COM257" and "COM3a" fail. "COM007" passes with number 7.
        const bool wellFormed = port.name.size() > 3 && port.name.size() <= 6 &&
                                port.name.starts_with("COM") &&
                                port.name.find_first_not_of("0123456789", 3) == std::string::npos &&
                                (number = std::stoi(port.name.substr(3))) >= 1 && number <= 256;
        if (!wellFormed) {
            throw std::runtime_error("port name '" + port.name + "' is not COM1..COM256");
        }
        // Names are compared as written when checking for a port given twice.
        if (!names.insert(port.name).second) {
            throw std::runtime_error("port " + port.name + " is given twice");
        }
        if (!port.listen.empty() && !port.link.empty()) {
            throw std::runtime_error("port " + port.name + " has both a link and listen");
        }
        // A port with neither link nor listen needs dir to be set.
        if (port.link.empty() && port.listen.empty() && config.dir.empty()) {
            throw std::runtime_error("port " + port.name + " needs --dir or a link path");
        }
        // Station ids must be unique on one port only; the same id may appear on different ports.
        std::set<int> ids;
        for (const StationConfig& station : port.stations) {
            // The range is checked here again, although Reader already limits id to the same
            // range.
            if (station.id < 1 || station.id > 247) {
                throw std::runtime_error("station " + std::to_string(station.id) + " on " +
                                         port.name + " is not 1..247");
            }
            if (!ids.insert(station.id).second) {
                throw std::runtime_error("station " + std::to_string(station.id) +
                                         " is given twice on " + port.name);
            }
            for (const AreaConfig* area : {&station.coils, &station.discreteInputs,
                                           &station.holdingRegisters, &station.inputRegisters}) {
                // start + count may be at most 65536. Start 65000 with count 600 fails, while
                // count 536 reaches exactly 65535. An area may have fewer initial values than its
                // count, but not more.
                if (area->start + area->count > 65536 || area->values.size() > area->count) {
                    throw std::runtime_error(
                        "station " + std::to_string(station.id) + " on " + port.name +
                        ": an area reaches beyond address 65535 or has more values than its count");
                }
            }
        }
    }
}

}  // namespace fieldsim
