/*
 * Resolves a station name from the control socket against the field's ports. The text before a
 * colon limits the search to the port with that name, and the text after it is the station number.
 * A bare number must match on exactly one port.
 */
#include "Field.h"

#include <charconv>

namespace fieldsim {
namespace {

std::optional<int> parseStationNumber(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters such as "1x" are rejected.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Station* findStation(const Field& field, const std::string& name, std::string& error) {
    const std::size_t colon = name.find(':');
    const std::string portName = colon == std::string::npos ? "" : name.substr(0, colon);
    // "COM3:" leaves an empty number and fails here.
    const auto id = parseStationNumber(colon == std::string::npos ? name : name.substr(colon + 1));
    if (!id) {
        error = "station '" + name + "' is not N or COMn:N";
        return nullptr;
    }
    Station* found = nullptr;
    for (const auto& port : field.ports) {
        if (!portName.empty() && port->name() != portName) {
            continue;
        }
        if (Station* s = port->station(*id)) {
            // The error names the first match's label, so the user can repeat the command with the
            // port given.
            if (found != nullptr) {
                error = "station " + name + " is on several ports; say " + found->label;
                return nullptr;
            }
            found = s;
        }
    }
    // This also covers a port name that matches no port.
    if (found == nullptr) {
        error = "no station " + name;
    }
    return found;
}

}  // namespace fieldsim
