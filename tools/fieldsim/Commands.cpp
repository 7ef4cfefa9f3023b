/*
 * Interprets the control socket's text commands against a running Field. runCommand splits a line
 * into words, and execute dispatches on the first word. Helpers such as station, area and number
 * turn the following words into values or throw CommandError. runCommand turns that exception into
 * an "error:" line, while a normal result gets "ok" appended. Each command that reads or changes a
 * station holds that station's lock while it touches the station's tables, fault, counters or
 * handler.
 */
#include <charconv>
#include <sstream>

#include "Commands.h"
#include "ConfigFile.h"
#include "EventQueueModel.h"

namespace fieldsim {
namespace {

constexpr const char* kHelp =
    "set STATION AREA ADDR V...     write values (AREA: hr, ir, co, di)\n"
    "get STATION AREA ADDR COUNT    read values\n"
    "fault STATION KIND [N] [times N]   none, silent, delay MS, short_reply N, crc_corrupt,\n"
    "                               exception CODE, garbage N\n"
    "reply-prefix STATION on|off    two bytes ahead of each reply or not\n"
    "count STATION ADDR|off         raise holding register ADDR by 1 at each request\n"
    "last STATION                   the latest request as it came, in hex\n"
    "event STATION add RECORD NUMBER ALARM YEAR MONTH DAY HOUR MINUTE SECOND VALUE\n"
    "                               queue an event (event_queue stations)\n"
    "event STATION count|clear      number of queued events, or empty the queue\n"
    "stats                          frame counts of every port and station\n"
    "ports                          every port's name, link, line and line settings\n"
    "STATION is COM3:1, or 1 when only one port has station 1; numbers may be 0x hex\n";

// Accepts decimal or 0x hex into 32 bits. A bare "0x", a sign, trailing text or a value above
// 4294967295 gives nullopt.
std::optional<std::uint32_t> parseNumber(const std::string& text) {
    std::uint32_t value = 0;
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

struct CommandError {
    std::string message;
};

// Reads words[i] as a number. It throws a message naming what the word was for when the word is
// absent or not numeric.
std::uint32_t number(const std::vector<std::string>& words, std::size_t i, const char* what) {
    if (i >= words.size()) {
        throw CommandError{std::string("missing ") + what};
    }
    const auto value = parseNumber(words[i]);
    if (!value) {
        throw CommandError{std::string(what) + " '" + words[i] + "' is not a number"};
    }
    return *value;
}

// The station is always words[1]. findStation resolves it and fills error when it gives no
// station.
Station& station(const Field& field, const std::vector<std::string>& words) {
    if (words.size() < 2) {
        throw CommandError{"missing station"};
    }
    std::string error;
    Station* s = findStation(field, words[1], error);
    if (s == nullptr) {
        throw CommandError{error};
    }
    return *s;
}

Area area(const std::vector<std::string>& words) {
    // A missing area word and an unknown area name give the same message.
    const auto a = words.size() > 2 ? areaFromName(words[2]) : std::nullopt;
    if (!a) {
        throw CommandError{"area must be hr, ir, co or di"};
    }
    return *a;
}

std::string joinValues(const std::vector<std::uint16_t>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        text.append(i == 0 ? "" : " ").append(std::to_string(values[i]));
    }
    return text;
}

std::string execute(Field& field, const std::vector<std::string>& words) {
    const std::string& verb = words[0];
    if (verb == "help") {
        return kHelp;
    }
    if (verb == "set") {
        Station& s = station(field, words);
        const Area a = area(words);
        const std::uint32_t address = number(words, 3, "address");
        std::vector<std::uint32_t> values;
        // Every value is parsed before the lock is taken, so a bad word leaves the tables
        // untouched. Checks against the area's size are left to writeArea.
        for (std::size_t i = 4; i < words.size(); ++i) {
            values.push_back(number(words, i, "value"));
        }
        if (values.empty()) {
            throw CommandError{"set needs at least one value"};
        }
        std::string error;
        std::lock_guard lock(s.lock);
        if (!writeArea(*s.tables, a, address, values, error)) {
            throw CommandError{s.label + ": " + error};
        }
        return "";
    }
    if (verb == "get") {
        Station& s = station(field, words);
        const Area a = area(words);
        const std::uint32_t address = number(words, 3, "address");
        // COUNT defaults to 1, so "get 1 hr 0" prints one value.
        const std::uint32_t count = words.size() > 4 ? number(words, 4, "count") : 1;
        if (words.size() > 5) {
            throw CommandError{"get takes STATION AREA ADDR [COUNT]"};
        }
        std::vector<std::uint16_t> values;
        std::string error;
        std::lock_guard lock(s.lock);
        if (!readArea(*s.tables, a, address, count, values, error)) {
            throw CommandError{s.label + ": " + error};
        }
        return joinValues(values) + "\n";
    }
    if (verb == "fault") {
        Station& s = station(field, words);
        std::string error;
        // Everything after the station word is the fault description. It goes to the same
        // parseFault that a config file's fault string is split for, so both accept the same
        // forms.
        const std::vector<std::string> rest(words.begin() + 2, words.end());
        const auto fault = parseFault(rest, error);
        if (!fault) {
            throw CommandError{error};
        }
        std::lock_guard lock(s.lock);
        s.fault = *fault;
        return "";
    }
    if (verb == "reply-prefix") {
        Station& s = station(field, words);
        // Exactly one word must follow the station, and it must be on or off.
        if (words.size() != 3 || (words[2] != "on" && words[2] != "off")) {
            throw CommandError{"reply-prefix takes STATION on|off"};
        }
        std::lock_guard lock(s.lock);
        s.replyPrefix = words[2] == "on";
        return "";
    }
    if (verb == "count") {
        Station& s = station(field, words);
        if (words.size() != 3) {
            throw CommandError{"count takes STATION ADDR|off"};
        }
        std::optional<std::uint16_t> counting;
        // "off" leaves counting empty, which clears any counting address. Otherwise the address
        // must be below the number of holding registers.
        if (words[2] != "off") {
            const std::uint32_t address = number(words, 2, "address");
            std::lock_guard lock(s.lock);
            if (address >= static_cast<std::uint32_t>(s.tables->nb_registers)) {
                throw CommandError{s.label + ": holding register " + words[2] + " does not exist"};
            }
            counting = static_cast<std::uint16_t>(address);
        }
        std::lock_guard lock(s.lock);
        s.counting = counting;
        return "";
    }
    if (verb == "event") {
        Station& s = station(field, words);
        std::lock_guard lock(s.lock);
        // dynamic_cast tells whether this station's handler is the event queue model. Every other
        // model refuses all event commands.
        auto* queue = dynamic_cast<EventQueueHandler*>(s.handler.get());
        if (queue == nullptr) {
            throw CommandError{s.label + " is not an event_queue station"};
        }
        const std::string action = words.size() > 2 ? words[2] : "";
        if (action == "count" && words.size() == 3) {
            return std::to_string(queue->size()) + "\n";
        }
        if (action == "clear" && words.size() == 3) {
            queue->clear(*s.tables);
            return "";
        }
        if (action != "add" || words.size() != 13) {
            throw CommandError{
                "event takes STATION add RECORD NUMBER ALARM YEAR MONTH DAY HOUR MINUTE SECOND "
                "VALUE, or STATION count|clear"};
        }
        // Each event field is parsed as 32 bits and then limited to 16 bits, so 70000 fails with
        // its own message instead of wrapping.
        const auto field16 = [&](std::size_t i, const char* what) {
            const std::uint32_t value = number(words, i, what);
            if (value > 0xFFFF) {
                throw CommandError{std::string(what) + " " + words[i] + " is above 65535"};
            }
            return static_cast<std::uint16_t>(value);
        };
        EventConfig event;
        event.record = field16(3, "record");
        event.number = field16(4, "number");
        event.alarm = field16(5, "alarm");
        event.year = field16(6, "year");
        // This year floor of 2000 is the same one the config file applies to events.
        if (event.year < 2000) {
            throw CommandError{"year " + words[6] + " is below 2000"};
        }
        event.month = field16(7, "month");
        event.day = field16(8, "day");
        event.hour = field16(9, "hour");
        event.minute = field16(10, "minute");
        event.second = field16(11, "second");
        event.value = field16(12, "value");
        queue->push(event, *s.tables);
        return "";
    }
    if (verb == "last") {
        Station& s = station(field, words);
        std::lock_guard lock(s.lock);
        return toHex(s.lastRequest) + "\n";
    }
    if (verb == "stats") {
        std::ostringstream out;
        // Port counters are read without a station lock. Each station's counters and fault are
        // read under that station's own lock, one station at a time.
        for (const auto& port : field.ports) {
            out << port->name() << " frames=" << port->counters().frames
                << " unmatched=" << port->counters().unmatched << "\n";
            for (const auto& s : port->stations()) {
                std::lock_guard lock(s->lock);
                out << s->label << " requests=" << s->counters.requests
                    << " replies=" << s->counters.replies << " faulted=" << s->counters.faulted
                    << " fault=" << describeFault(s->fault) << "\n";
            }
        }
        return out.str();
    }
    if (verb == "ports") {
        std::ostringstream out;
        for (const auto& port : field.ports) {
            out << port->name() << " " << port->linkPath() << " " << port->linePath()
                << (port->prefixed() ? " prefix" : " no-prefix") << " line " << port->lineSettings()
                << "\n";
        }
        return out.str();
    }
    // An unknown verb is reported only after every known one has been tried, and the message
    // quotes the word as typed.
    throw CommandError{"unknown command '" + verb + "' (try help)"};
}

}  // namespace

std::string runCommand(Field& field, const std::string& line) {
    const std::vector<std::string> words = splitWords(line);
    if (words.empty()) {
        return "error: empty command (try help)\n";
    }
    try {
        // execute's text, which may be empty, is followed by "ok". A CommandError discards any
        // partial result, and exceptions of other types pass to the caller.
        return execute(field, words) + "ok\n";
    } catch (const CommandError& e) {
        return "error: " + e.message + "\n";
    }
}

}  // namespace fieldsim
