/*
 * Reads a TOML device list into device records: a driver text plus [[device]] tables, each
 * starting from DefaultDeviceRecord and overwritten field by field. Field names map to setters
 * through two tables, one for integers checked against the member's type range and one for GBK
 * texts checked against the member's width; number and stopBits are handled separately. ListReader
 * walks the fields in file order and writes the first fault, with file and line, into the caller's
 * error string. parseDeviceList also rejects repeated device numbers and gathers non-fatal
 * warnings from UnworkableValues.
 */
#include "DeviceListImport.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "TomlInput.h"
#include "devtable/RecordRoles.h"
#include "devtable/UnworkableValues.h"
#include "platform/TextCodec.h"

namespace dravensil {
namespace {

// A field that takes a TOML integer, checked against its type's range.
struct IntField {
    const char* name;
    std::int64_t min;
    std::int64_t max;
    // Receives a value already checked against min..max, so its narrowing cast keeps the value.
    void (*set)(DevDataStruct&, std::int64_t);
};

// The limits come from the member's own type, so a range cannot drift from the record layout; a
// one-byte unsigned member would accept 0..255.
template <auto Member>
constexpr IntField intField(const char* name) {
    using T = std::remove_cvref_t<decltype(std::declval<DevDataStruct&>().*Member)>;
    return {
        name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
        [](DevDataStruct& record, std::int64_t value) { record.*Member = static_cast<T>(value); }};
}

// A field that takes a text, stored as GBK with its terminator within the field's width.
struct TextField {
    const char* name;
    // This is the sizeof of the member array, terminator included; readField reports width - 1 as
    // the longest text, so a 16-byte field takes at most 15 GBK bytes.
    std::size_t width;
    // Returns false when the text does not fit, as setFieldText decides.
    bool (*set)(DevDataStruct&, std::string_view);
};

template <auto Member>
constexpr TextField textField(const char* name) {
    return {name, sizeof(std::declval<DevDataStruct&>().*Member),
            [](DevDataStruct& record, std::string_view text) {
                return setFieldText(record.*Member, text);
            }};
}

constexpr IntField kIntFields[] = {
    intField<&DevDataStruct::station>("station"),
    intField<&DevDataStruct::areaKind>("areaKind"),
    intField<&DevDataStruct::addressBase>("addressBase"),
    intField<&DevDataStruct::unitSelector>("unitSelector"),
    intField<&DevDataStruct::startAddress>("startAddress"),
    intField<&DevDataStruct::replyTimeout>("replyTimeout"),
    intField<&DevDataStruct::count>("count"),
    intField<&DevDataStruct::mode>("mode"),
    intField<&DevDataStruct::enabled>("enabled"),
    intField<&DevDataStruct::period>("period"),
    intField<&DevDataStruct::baudRate>("baudRate"),
    intField<&DevDataStruct::dataBits>("dataBits"),
    intField<&DevDataStruct::failLimit>("failLimit"),
    intField<&DevDataStruct::options>("options"),
};

constexpr TextField kTextFields[] = {
    textField<&DevDataStruct::radioAddress>("radioAddress"),
    textField<&DevDataStruct::portPath>("portPath"),
    textField<&DevDataStruct::parity>("parity"),
    textField<&DevDataStruct::delayText>("delayText"),
};

// Fields a device cannot do without: no default would name the right slave, area or line.
constexpr const char* kRequiredFields[] = {"station", "areaKind", "portPath"};

// Stop bit counts a line can have; 0 leaves the port's setting as it is.
constexpr double kStopBits[] = {0.0, 1.0, 1.5, 2.0};

// A table's keys in the order of the file, so that the first fault of the file is reported.
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& table) {
    // Ordered by the key's source position, since iterating a toml::table need not follow the
    // file.
    std::vector<std::pair<const toml::key*, const toml::node*>> fields;
    for (auto&& [key, node] : table)
        fields.emplace_back(&key, &node);
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin < b.first->source().begin;
    });
    return fields;
}

class ListReader {
public:
    // error is held by reference and must outlive the reader, because every fail writes into it.
    ListReader(const std::string& fileName, std::string& error) : file_(fileName), error_(error) {}

    // Always returns false, so callers can write return fail(...); the message starts with
    // file:line of where.
    bool fail(const toml::source_region& where, const std::string& what) {
        error_ = file_ + ":" + std::to_string(where.begin.line) + ": " + what;
        return false;
    }

    bool fieldFail(const toml::source_region& where, std::string_view field,
                   const std::string& what) {
        return fail(where, "field '" + std::string(field) + "': " + what);
    }

    // entry is reset to number 0 and the default record, then each field of the table overwrites
    // its own part; fields run in file order, so the first faulty one is the one reported.
    bool readDevice(const toml::table& table, DeviceEntry& entry) {
        entry = DeviceEntry{0, DefaultDeviceRecord()};
        for (const auto& [key, node] : inFileOrder(table)) {
            if (!readField(key->str(), key->source(), *node, entry))
                return false;
        }
        // A number that was read lies in kFirstDeviceNumber..kLastDeviceNumber, so 0 here means
        // the table had no number field.
        if (entry.number == 0)
            return fail(table.source(), "field 'number': missing (device numbers run " +
                                            std::to_string(kFirstDeviceNumber) + ".." +
                                            std::to_string(kLastDeviceNumber) + ")");
        // Required fields are checked after all fields are read, so a bad value elsewhere is
        // reported before a missing required field.
        for (const char* required : kRequiredFields) {
            if (!table.contains(required))
                return fail(table.source(), "device " + std::to_string(entry.number) + ": field '" +
                                                required + "': missing (required)");
        }
        return true;
    }

    std::string where(const toml::source_region& at) const {
        return file_ + ":" + std::to_string(at.begin.line);
    }

private:
    // Dispatches by name, trying number, then the integer table, then the text table, then
    // stopBits; any other name fails as unknown.
    bool readField(std::string_view name, const toml::source_region& where, const toml::node& node,
                   DeviceEntry& entry) {
        if (name == "number") {
            // Only devices 1..1999 have records of their own (device 0's data record would be
            // the on-demand record 0; from 2000 on records meet other devices' store gates).
            std::int64_t value = 0;
            if (!integer(name, where, node, kFirstDeviceNumber, kLastDeviceNumber, value))
                return false;
            entry.number = static_cast<std::uint16_t>(value);
            return true;
        }
        for (const IntField& field : kIntFields) {
            if (name != field.name)
                continue;
            std::int64_t value = 0;
            if (!integer(name, where, node, field.min, field.max, value))
                return false;
            field.set(entry.record, value);
            return true;
        }
        for (const TextField& field : kTextFields) {
            if (name != field.name)
                continue;
            const auto* text = node.as_string();
            if (text == nullptr)
                return fieldFail(where, name, "must be a text");
            const auto gbk = utf8ToGbk(text->get());
            if (!gbk)
                return fieldFail(where, name, "has a character that GBK cannot hold");
            // A zero byte is rejected because the stored field ends at its first zero and would
            // cut the text short.
            if (gbk->find('\0') != std::string::npos)
                return fieldFail(where, name, "must not contain a zero character");
            if (!field.set(entry.record, *gbk))
                return fieldFail(where, name,
                                 "text of " + std::to_string(gbk->size()) +
                                     " bytes is too long (at most " +
                                     std::to_string(field.width - 1) + ")");
            return true;
        }
        if (name == "stopBits")
            return stopBits(where, node, entry.record);
        return fieldFail(where, name, "unknown field");
    }

    bool integer(std::string_view name, const toml::source_region& where, const toml::node& node,
                 std::int64_t min, std::int64_t max, std::int64_t& value) {
        // Only a TOML integer qualifies, so a float such as 9600.0 fails here.
        const auto* number = node.as_integer();
        if (number == nullptr)
            return fieldFail(where, name, "must be an integer");
        value = number->get();
        if (value < min || value > max)
            return fieldFail(where, name,
                             "value " + std::to_string(value) + " is outside " +
                                 std::to_string(min) + ".." + std::to_string(max));
        return true;
    }

    bool stopBits(const toml::source_region& where, const toml::node& node, DevDataStruct& record) {
        double value = 0;
        // Either a float or an integer is accepted; e.g. stopBits = 2 reads as 2.0 and passes.
        if (const auto* real = node.as_floating_point())
            value = real->get();
        else if (const auto* whole = node.as_integer())
            value = static_cast<double>(whole->get());
        else
            return fieldFail(where, "stopBits", "must be a number");
        // Exact comparison works because 0, 1, 1.5 and 2 are exactly representable; 1.2 matches
        // none of them and fails.
        for (double allowed : kStopBits) {
            if (value == allowed) {
                record.stopBits = static_cast<float>(value);
                return true;
            }
        }
        return fieldFail(where, "stopBits", "must be 1.0, 1.5 or 2.0 (or 0 to keep the port's)");
    }

    std::string file_;
    std::string& error_;
};

}  // namespace

// Holds the values a device gets for every field its table leaves out; the record is
// value-initialized first, so fields not set here start at zero.
DevDataStruct DefaultDeviceRecord() {
    DevDataStruct record{};
    record.enabled = 1;
    record.mode = 1;
    record.period = 1;
    record.count = 1;
    record.replyTimeout = 500;
    record.unitSelector = 2;
    record.baudRate = 9600;
    record.dataBits = 8;
    record.stopBits = 1.0f;
    setFieldText(record.parity, "NONE");
    record.failLimit = 3;
    setFieldText(record.delayText, "10");
    return record;
}

bool parseDeviceList(const std::string& text, const std::string& fileName, DeviceList& out,
                     std::string& error) {
    // out is reset first so that nothing from a previous call carries over.
    out = DeviceList{};
    const std::optional<toml::table> parsed = parseTomlText(text, fileName, error);
    if (!parsed)
        return false;
    const toml::table& root = *parsed;
    ListReader reader(fileName, error);
    std::set<std::uint16_t> seen;
    // Top-level keys are also checked in file order, so the first unknown or malformed one is
    // reported.
    for (const auto& [keyAt, nodeAt] : inFileOrder(root)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        if (key.str() == "driver") {
            const auto* name = node.as_string();
            if (name == nullptr || name->get().empty())
                return reader.fail(key.source(), "field 'driver': must be a non-empty text");
            // The driver name is kept as given, in UTF-8, unlike the record texts, which are
            // converted to GBK.
            out.driver = name->get();
            continue;
        }
        if (key.str() != "device")
            return reader.fail(key.source(),
                               "field '" + std::string(key.str()) +
                                   "': unknown field (expected driver or [[device]])");
        const auto* list = node.as_array();
        // Checking is_array_of_tables here lets the loop below dereference item.as_table() without
        // a null check.
        if (list == nullptr || !list->is_array_of_tables())
            return reader.fail(key.source(), "field 'device': must be [[device]] tables");
        for (const toml::node& item : *list) {
            DeviceEntry entry;
            if (!reader.readDevice(*item.as_table(), entry))
                return false;
            // set::insert reports false for a number already seen, so the second listing of a
            // device fails, e.g. two tables that both have number = 7.
            if (!seen.insert(entry.number).second)
                return reader.fail(
                    item.source(),
                    "field 'number': device " + std::to_string(entry.number) + " is listed twice");
            // Unworkable values only add warnings tagged with the device's position; the device is
            // still listed.
            for (const UnworkableValue& value : UnworkableValues(entry.record))
                out.warnings.push_back(reader.where(item.source()) + ": device " +
                                       std::to_string(entry.number) + ": field '" +
                                       std::string(value.field) + "' " + std::string(value.why));
            out.devices.push_back(entry);
        }
    }
    return true;
}

}  // namespace dravensil
