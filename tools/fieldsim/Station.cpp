/*
 * Reads and writes the four libmodbus tables of a station by area. view() picks an area's start,
 * size and array from the mapping, and inRange() checks a request against them and builds the
 * error text. writeArea and readArea then copy values, turning the address into an offset from the
 * area's start. makeTables allocates the mapping and loads each area's initial values through
 * writeArea, so configured values obey the same range and bit limits as later writes.
 */
#include "Station.h"

#include <stdexcept>

namespace fieldsim {
namespace {

// Where an area's values live in a mapping.
struct AreaView {
    int start;             // first address
    int count;             // number of values
    std::uint8_t* bits;    // for coils and inputs
    std::uint16_t* words;  // for registers
};

// Bit areas fill bits and leave words null, register areas the reverse; callers tell them apart by
// which pointer is set.
AreaView view(const modbus_mapping_t& tables, Area area) {
    switch (area) {
        case Area::Coils:
            return {tables.start_bits, tables.nb_bits, tables.tab_bits, nullptr};
        case Area::DiscreteInputs:
            return {tables.start_input_bits, tables.nb_input_bits, tables.tab_input_bits, nullptr};
        case Area::HoldingRegisters:
            return {tables.start_registers, tables.nb_registers, nullptr, tables.tab_registers};
        case Area::InputRegisters:
            return {tables.start_input_registers, tables.nb_input_registers, nullptr,
                    tables.tab_input_registers};
    }
    // Reached only for a value outside the enum; the empty view fails every range check.
    return {0, 0, nullptr, nullptr};
}

bool inRange(const AreaView& v, Area area, std::uint32_t address, std::uint32_t count,
             std::string& error) {
    // The bounds are widened to 64 bits so that address + count cannot overflow. For example, with
    // start 0 and count 10000, address 9999 with count 2 gives end 10000 and 10001 > 10000, so the
    // error reads "holding registers 9999+2 is outside 0..9999".
    const std::uint64_t first = v.start;
    const std::uint64_t end = first + static_cast<std::uint64_t>(v.count);
    if (count == 0 || address < first || address + std::uint64_t{count} > end) {
        error = std::string(areaName(area)) + " " + std::to_string(address) + "+" +
                std::to_string(count) + " is outside " + std::to_string(first) + ".." +
                std::to_string(end == first ? first : end - 1) +
                (v.count == 0 ? " (the area is empty)" : "");
        return false;
    }
    return true;
}

}  // namespace

std::optional<Area> areaFromName(const std::string& name) {
    // Both the short and long spellings are accepted; anything else, including other letter case,
    // gives nullopt.
    if (name == "co" || name == "coils") {
        return Area::Coils;
    }
    if (name == "di" || name == "inputs") {
        return Area::DiscreteInputs;
    }
    if (name == "hr" || name == "holding") {
        return Area::HoldingRegisters;
    }
    if (name == "ir" || name == "input") {
        return Area::InputRegisters;
    }
    return std::nullopt;
}

const char* areaName(Area area) {
    switch (area) {
        case Area::Coils:
            return "coils";
        case Area::DiscreteInputs:
            return "discrete inputs";
        case Area::HoldingRegisters:
            return "holding registers";
        case Area::InputRegisters:
            return "input registers";
    }
    return "?";
}

Mapping makeTables(const StationConfig& config) {
    // Each area starts at its configured wire address, so the table index of address a is a minus
    // that start.
    Mapping tables(modbus_mapping_new_start_address(
        config.coils.start, config.coils.count, config.discreteInputs.start,
        config.discreteInputs.count, config.holdingRegisters.start, config.holdingRegisters.count,
        config.inputRegisters.start, config.inputRegisters.count));
    if (!tables) {
        throw std::runtime_error("station " + std::to_string(config.id) +
                                 ": cannot allocate its tables");
    }
    const std::pair<Area, const AreaConfig*> areas[] = {
        {Area::Coils, &config.coils},
        {Area::DiscreteInputs, &config.discreteInputs},
        {Area::HoldingRegisters, &config.holdingRegisters},
        {Area::InputRegisters, &config.inputRegisters},
    };
    for (const auto& [area, areaConfig] : areas) {
        // Areas without configured values keep the zeros they start with.
        if (areaConfig->values.empty()) {
            continue;
        }
        std::vector<std::uint32_t> values(areaConfig->values.begin(), areaConfig->values.end());
        std::string error;
        // A configured value outside its area, or a bit value above 1, stops the build with the
        // station number in the message.
        if (!writeArea(*tables, area, areaConfig->start, values, error)) {
            throw std::runtime_error("station " + std::to_string(config.id) + ": " + error);
        }
    }
    return tables;
}

bool writeArea(modbus_mapping_t& tables, Area area, std::uint32_t address,
               const std::vector<std::uint32_t>& values, std::string& error) {
    const AreaView v = view(tables, area);
    if (!inRange(v, area, address, static_cast<std::uint32_t>(values.size()), error)) {
        return false;
    }
    // Bits accept 0 or 1 and registers 0..65535; for example, writing 2 to coils fails with "value
    // 2 does not fit coils (0..1)".
    const std::uint32_t limit = v.bits != nullptr ? 1 : 0xFFFF;
    // Every value is checked before any is written, so a failing call leaves the tables unchanged.
    for (std::uint32_t value : values) {
        if (value > limit) {
            error = std::string("value ") + std::to_string(value) + " does not fit " +
                    areaName(area) + " (0.." + std::to_string(limit) + ")";
            return false;
        }
    }
    // inRange has made address >= start, so the offset cannot go negative.
    const std::size_t offset = address - static_cast<std::uint32_t>(v.start);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (v.bits != nullptr) {
            v.bits[offset + i] = static_cast<std::uint8_t>(values[i]);
        } else {
            v.words[offset + i] = static_cast<std::uint16_t>(values[i]);
        }
    }
    return true;
}

void raiseCountingRegister(Station& station) {
    if (station.counting)
        ++station.tables->tab_registers[*station.counting];
}

bool readArea(const modbus_mapping_t& tables, Area area, std::uint32_t address, std::uint32_t count,
              std::vector<std::uint16_t>& values, std::string& error) {
    const AreaView v = view(tables, area);
    if (!inRange(v, area, address, count, error)) {
        return false;
    }
    const std::size_t offset = address - static_cast<std::uint32_t>(v.start);
    // values is cleared only after the range check, so on failure the caller's vector is left as
    // it was.
    values.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // Bits come out as their stored byte value, in the same 16-bit vector used for registers.
        values.push_back(v.bits != nullptr ? v.bits[offset + i] : v.words[offset + i]);
    }
    return true;
}

}  // namespace fieldsim
