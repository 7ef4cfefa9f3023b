#pragma once
// COM port control over Telnet (RFC 2217): the commands that carry a serial line's settings,
// their encoding in subnegotiations, and the check of a server's answers against what was
// asked. Pure functions, shared by the driver's client and fieldsim's server.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace dravensil::comport {

// Client command codes; a server answers with the same code + kServerOffset.
inline constexpr std::uint8_t kSetBaudRate = 1;         // 4-byte rate, 0 asks for the current
inline constexpr std::uint8_t kSetDataSize = 2;         // 5..8, 0 asks
inline constexpr std::uint8_t kSetParity = 3;           // 1 none, 2 odd, 3 even, 4 mark, 5 space
inline constexpr std::uint8_t kSetStopSize = 4;         // 1 one, 2 two, 3 one and a half
inline constexpr std::uint8_t kSetControl = 5;          // flow control and modem lines
inline constexpr std::uint8_t kNotifyLineState = 6;     // server → client line state
inline constexpr std::uint8_t kNotifyModemState = 7;    // server → client modem state
inline constexpr std::uint8_t kSetLineStateMask = 10;   // which line states are notified
inline constexpr std::uint8_t kSetModemStateMask = 11;  // which modem states are notified
inline constexpr std::uint8_t kPurgeData = 12;          // 1 receive, 2 transmit, 3 both queues
inline constexpr std::uint8_t kServerOffset = 100;

// Values of kSetControl.
inline constexpr std::uint8_t kFlowNone = 1;          // no flow control (outbound/both)
inline constexpr std::uint8_t kFlowXonXoff = 2;       // XON/XOFF (outbound/both)
inline constexpr std::uint8_t kFlowHardware = 3;      // CTS output flow (outbound/both)
inline constexpr std::uint8_t kDtrOn = 8;             // raise DTR
inline constexpr std::uint8_t kDtrOff = 9;            // lower DTR
inline constexpr std::uint8_t kRtsOn = 11;            // raise RTS
inline constexpr std::uint8_t kRtsOff = 12;           // lower RTS
inline constexpr std::uint8_t kInboundFlowNone = 14;  // no inbound flow control: RTS is ours
inline constexpr std::uint8_t kPurgeBoth = 3;

// One command or answer: its client code (answers are stored without the offset) and value.
struct Command {
    std::uint8_t code = 0;    // kSetBaudRate ...
    std::uint32_t value = 0;  // the rate for kSetBaudRate, else one byte
    bool operator==(const Command&) const = default;
};

// The commands that set the given fields of settings, in the order baud rate, data size,
// parity, stop size, flow control. Parity checking has no command. Flow control CTS/RTS is
// hardware output flow with no inbound flow control, so that RTS stays where it is set.
std::vector<Command> lineSettingCommands(const LineSettings& settings);

// The bytes of a command in the stream: IAC SB 44 code(+100 from a server) value IAC SE, with
// 0xFF bytes of the value doubled.
std::vector<std::uint8_t> encode(const Command& command, bool fromServer);

// A command from the payload of a COM port subnegotiation (the bytes after option 44, already
// unescaped). fromServer: the code carries the server offset, which is taken off. nullopt when
// the payload is malformed or its sender is the other side.
std::optional<Command> decode(std::span<const std::uint8_t> payload, bool fromServer);

// Commands sent and the answers that came back, matched in order per command code.
struct Exchange {
    std::vector<Command> asked;                        // as sent
    std::vector<std::optional<std::uint32_t>> answer;  // per asked command, once answered
};

// Adds a command to the exchange.
void ask(Exchange& exchange, const Command& command);
// Matches an answer to the first unanswered command of its code; false when none waits.
bool takeAnswer(Exchange& exchange, const Command& answer);
bool allAnswered(const Exchange& exchange);

// What the server did not do as asked, e.g. "parity EVEN (server: NONE), baud rate 19200 (no
// answer)"; empty when every command was answered with its own value.
std::string describeRefusals(const Exchange& exchange);

// The line settings an answer reports, merged into known (answers of unknown meaning change
// nothing).
void applyAnswer(const Command& answer, LineSettings& known);

}  // namespace dravensil::comport
