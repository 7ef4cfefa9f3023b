/*
 * Turns serial line settings into RFC 2217 commands and back. lineSettingCommands builds the
 * Commands, encode frames each one as a Telnet subnegotiation, and decode parses an unescaped
 * payload. An Exchange keeps each asked command beside its answer slot: ask adds both, takeAnswer
 * fills the first open slot of the same code, and describeRefusals lists mismatches. applyAnswer
 * folds a server's reply into the known settings.
 */
#include "platform/ComPortControl.h"

#include "platform/TelnetCodec.h"

namespace dravensil::comport {

namespace {

// Maps the enum to the protocol's parity values, 1 for none through 5 for space; the return after
// the switch covers an enum value that is not listed.
std::uint8_t parityCode(Parity parity) {
    switch (parity) {
        case Parity::None:
            return 1;
        case Parity::Odd:
            return 2;
        case Parity::Even:
            return 3;
        case Parity::Mark:
            return 4;
        case Parity::Space:
            return 5;
    }
    return 1;
}

// The protocol's stop-size values are 1 for one, 2 for two and 3 for one and a half; any other
// value falls back to 1.
std::uint8_t stopSizeCode(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::One:
            return 1;
        case StopBits::Two:
            return 2;
        case StopBits::OneAndHalf:
            return 3;
    }
    return 1;
}

// Indexes by protocol value, so 3 gives EVEN; 0 and values past 5 give "?".
const char* parityName(std::uint32_t code) {
    static constexpr const char* kNames[] = {"?", "NONE", "ODD", "EVEN", "MARK", "SPACE"};
    return code < std::size(kNames) ? kNames[code] : "?";
}

// 3 gives "1.5"; 0 and values past 3 give "?".
const char* stopSizeName(std::uint32_t code) {
    static constexpr const char* kNames[] = {"?", "1", "2", "1.5"};
    return code < std::size(kNames) ? kNames[code] : "?";
}

// Unlisted values show as their number, for example 7 gives "control 7".
std::string controlName(std::uint32_t code) {
    switch (code) {
        case kFlowNone:
            return "no flow control";
        case kFlowXonXoff:
            return "XON/XOFF flow control";
        case kFlowHardware:
            return "CTS flow control";
        case kInboundFlowNone:
            return "no inbound flow control";
        case kDtrOn:
            return "DTR on";
        case kDtrOff:
            return "DTR off";
        case kRtsOn:
            return "RTS on";
        case kRtsOff:
            return "RTS off";
        default:
            return "control " + std::to_string(code);
    }
}

// The setting and value a command stands for, as a user reads it.
std::string valueText(std::uint8_t code, std::uint32_t value) {
    switch (code) {
        case kSetBaudRate:
            return std::to_string(value);
        case kSetDataSize:
            return std::to_string(value);
        case kSetParity:
            return parityName(value);
        case kSetStopSize:
            return stopSizeName(value);
        case kSetControl:
            return controlName(value);
        default:
            return std::to_string(value);
    }
}

// The trailing blank lets describeRefusals put the value right after the name; other codes get no
// prefix.
std::string settingName(std::uint8_t code) {
    switch (code) {
        case kSetBaudRate:
            return "baud rate ";
        case kSetDataSize:
            return "data bits ";
        case kSetParity:
            return "parity ";
        case kSetStopSize:
            return "stop bits ";
        default:
            return "";
    }
}

}  // namespace

// Only fields that hold a value produce a command, so settings with only parity set give one
// command.
std::vector<Command> lineSettingCommands(const LineSettings& settings) {
    std::vector<Command> commands;
    if (settings.baudRate) {
        commands.push_back({kSetBaudRate, *settings.baudRate});
    }
    if (settings.dataBits) {
        commands.push_back({kSetDataSize, *settings.dataBits});
    }
    if (settings.parity) {
        commands.push_back({kSetParity, parityCode(*settings.parity)});
    }
    if (settings.stopBits) {
        commands.push_back({kSetStopSize, stopSizeCode(*settings.stopBits)});
    }
    if (settings.flow) {
        switch (*settings.flow) {
            case FlowControl::None:
                commands.push_back({kSetControl, kFlowNone});
                break;
            case FlowControl::XonXoff:
                commands.push_back({kSetControl, kFlowXonXoff});
                break;
            // CTS/RTS needs two kSetControl commands; takeAnswer fills their answers in the order
            // the answers arrive.
            case FlowControl::CtsRts:
                commands.push_back({kSetControl, kFlowHardware});
                commands.push_back({kSetControl, kInboundFlowNone});
                break;
        }
    }
    return commands;
}

std::vector<std::uint8_t> encode(const Command& command, bool fromServer) {
    std::vector<std::uint8_t> value;
    // Only the baud rate takes four bytes, most significant first: 19200 becomes 00 00 4B 00.
    // Every other value keeps just its low byte.
    if (command.code == kSetBaudRate) {
        value = {static_cast<std::uint8_t>(command.value >> 24),
                 static_cast<std::uint8_t>(command.value >> 16),
                 static_cast<std::uint8_t>(command.value >> 8),
                 static_cast<std::uint8_t>(command.value)};
    } else {
        value = {static_cast<std::uint8_t>(command.value)};
    }
    // A server's answer to a parity command carries code 3 + 100 = 103.
    const std::uint8_t code =
        static_cast<std::uint8_t>(command.code + (fromServer ? kServerOffset : 0));
    // The code and the value both pass through appendEscaped; the framing IAC SB and IAC SE bytes
    // are added as they are.
    std::vector<std::uint8_t> bytes{telnet::kIac, telnet::kSb, telnet::kOptionComPort};
    telnet::appendEscaped(bytes, std::span<const std::uint8_t>(&code, 1));
    telnet::appendEscaped(bytes, value);
    bytes.push_back(telnet::kIac);
    bytes.push_back(telnet::kSe);
    return bytes;
}

std::optional<Command> decode(std::span<const std::uint8_t> payload, bool fromServer) {
    if (payload.empty()) {
        return std::nullopt;
    }
    std::uint8_t code = payload[0];
    // A code below 100 from a server, or 100 or more from a client, came from the wrong side and
    // is rejected.
    if (fromServer) {
        if (code < kServerOffset) {
            return std::nullopt;
        }
        code = static_cast<std::uint8_t>(code - kServerOffset);
    } else if (code >= kServerOffset) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> value = payload.subspan(1);
    // The value length must match exactly, four bytes for a baud rate and one for every other
    // code; any other length gives nullopt.
    if (code == kSetBaudRate) {
        if (value.size() != 4) {
            return std::nullopt;
        }
        // Reassembles the value most significant byte first: 00 00 25 80 gives 9600.
        return Command{code, static_cast<std::uint32_t>(value[0]) << 24 |
                                 static_cast<std::uint32_t>(value[1]) << 16 |
                                 static_cast<std::uint32_t>(value[2]) << 8 | value[3]};
    }
    if (value.size() != 1) {
        return std::nullopt;
    }
    return Command{code, value[0]};
}

// asked and answer grow together, and takeAnswer and describeRefusals index both by the same i, so
// the two must stay equal in length.
void ask(Exchange& exchange, const Command& command) {
    exchange.asked.push_back(command);
    exchange.answer.emplace_back();
}

// When two commands share a code, the first answer fills the first of them and the next answer the
// second; a third answer of that code returns false.
bool takeAnswer(Exchange& exchange, const Command& answer) {
    for (std::size_t i = 0; i < exchange.asked.size(); ++i) {
        if (exchange.asked[i].code == answer.code && !exchange.answer[i]) {
            exchange.answer[i] = answer.value;
            return true;
        }
    }
    return false;
}

// An empty exchange counts as fully answered.
bool allAnswered(const Exchange& exchange) {
    for (const auto& answer : exchange.answer) {
        if (!answer) {
            return false;
        }
    }
    return true;
}

// Lists each command that got no answer or a different value: asking for parity 3 and getting 1
// gives "parity EVEN (server: NONE)".
std::string describeRefusals(const Exchange& exchange) {
    std::string text;
    for (std::size_t i = 0; i < exchange.asked.size(); ++i) {
        const Command& asked = exchange.asked[i];
        const auto& answer = exchange.answer[i];
        if (answer && *answer == asked.value) {
            continue;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += settingName(asked.code) + valueText(asked.code, asked.value);
        text += answer ? " (server: " + valueText(asked.code, *answer) + ")" : " (no answer)";
    }
    return text;
}

// Data sizes outside 5..8, parity and stop-size values outside their tables, and control values
// such as DTR or RTS leave known unchanged; the baud rate is taken as given.
void applyAnswer(const Command& answer, LineSettings& known) {
    switch (answer.code) {
        case kSetBaudRate:
            known.baudRate = answer.value;
            break;
        case kSetDataSize:
            if (answer.value >= 5 && answer.value <= 8) {
                known.dataBits = static_cast<std::uint8_t>(answer.value);
            }
            break;
        case kSetParity: {
            static constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even,
                                                   Parity::Mark, Parity::Space};
            if (answer.value >= 1 && answer.value <= 5) {
                // kParities follows the protocol's order, so value 3 picks Parity::Even.
                known.parity = kParities[answer.value - 1];
            }
            break;
        }
        case kSetStopSize:
            if (answer.value == 1) {
                known.stopBits = StopBits::One;
            } else if (answer.value == 2) {
                known.stopBits = StopBits::Two;
            } else if (answer.value == 3) {
                known.stopBits = StopBits::OneAndHalf;
            }
            break;
        case kSetControl:
            if (answer.value == kFlowNone) {
                known.flow = FlowControl::None;
            } else if (answer.value == kFlowXonXoff) {
                known.flow = FlowControl::XonXoff;
            } else if (answer.value == kFlowHardware) {
                known.flow = FlowControl::CtsRts;
            }
            break;
        default:
            break;
    }
}

}  // namespace dravensil::comport
