#pragma once
// The Telnet layer of a serial line carried with RFC 2217: IAC escaping of the data stream,
// decoding of the incoming stream into line data and protocol events, and option negotiation.
// Pure functions over plain state, shared by the driver's client and fieldsim's server.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dravensil::telnet {

inline constexpr std::uint8_t kIac = 255;   // interpret as command
inline constexpr std::uint8_t kDont = 254;  // the peer is to stop using an option
inline constexpr std::uint8_t kDo = 253;    // the peer is to use an option
inline constexpr std::uint8_t kWont = 252;  // the sender will not use an option
inline constexpr std::uint8_t kWill = 251;  // the sender will use an option
inline constexpr std::uint8_t kSb = 250;    // subnegotiation begins
inline constexpr std::uint8_t kSe = 240;    // subnegotiation ends

inline constexpr std::uint8_t kOptionBinary = 0;           // 8-bit data without translation
inline constexpr std::uint8_t kOptionEcho = 1;             // the sender echoes what it gets
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;  // no go-ahead signals
inline constexpr std::uint8_t kOptionComPort = 44;         // COM port control (RFC 2217)

// Longest subnegotiation kept; longer ones are dropped whole (COM port commands take at most 6).
inline constexpr std::size_t kMaxSubnegotiation = 64;

// Appends data to out with every 0xFF doubled, as it travels in the stream.
void appendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data);

// A protocol event found in the incoming stream.
struct Event {
    std::uint8_t command = 0;           // kWill, kWont, kDo, kDont, or kSb for a subnegotiation
    std::uint8_t option = 0;            // the option it is about
    std::vector<std::uint8_t> payload;  // kSb: the bytes after the option, unescaped
};

// Where the decoder stands between two chunks of the incoming stream.
struct Decoder {
    enum class State : std::uint8_t { Data, Iac, Option, Sub, SubIac };
    State state = State::Data;      // what the next byte means
    std::uint8_t command = 0;       // negotiation verb waiting for its option byte
    std::vector<std::uint8_t> sub;  // subnegotiation bytes so far (option first)
    bool subTooLong = false;        // the subnegotiation grew past kMaxSubnegotiation
};

// Decodes one chunk of the incoming stream: line data is appended to data, negotiations and
// complete subnegotiations to events. Other commands (NOP, go-ahead, ...) are dropped. A
// sequence split across chunks is completed by the next call.
void decode(Decoder& decoder, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
            std::vector<Event>& events);

// Negotiation state of one option on one side (RFC 1143 without the queue bits).
enum class OptionState : std::uint8_t { No, WantYes, Yes };

// The state of every option: local = options this end uses (WILL), remote = the peer's (DO).
// One Options lives as long as one connection.
struct Options {
    std::array<OptionState, 256> local{};   // what this end does
    std::array<OptionState, 256> remote{};  // what the peer does
    // Options the peer asked for and this end refused (WONT, DONT): refused once per connection,
    // so that a peer asking again and again cannot make this end send without end.
    std::array<bool, 256> refusedLocal{};
    std::array<bool, 256> refusedRemote{};
};

// Options an end agrees to, on its own side and on the peer's.
struct Policy {
    std::array<bool, 256> local{};   // this end will use them when asked (DO → WILL)
    std::array<bool, 256> remote{};  // the peer may use them (WILL → DO)
};

// The two ends of a serial line carried with COM port control.
enum class Role { Client, Server };

// What an end agrees to: binary transmission and suppressed go-aheads both ways, and COM port
// control done by the client (WILL) and taken by the server (DO). Everything else, the server's
// echo included, is refused.
Policy serialLinePolicy(Role role);

// Asks to use option on this end (IAC WILL) or on the peer's (IAC DO): the bytes to send, none
// when it is already in use or asked for.
std::vector<std::uint8_t> requestLocal(Options& options, std::uint8_t option);
std::vector<std::uint8_t> requestRemote(Options& options, std::uint8_t option);

// Takes the peer's WILL, WONT, DO or DONT for option and returns the answer due (none when the
// verb only confirms what this end asked for or what already holds, so that two ends never
// answer each other in a loop, and none for a request this end has refused once already).
std::vector<std::uint8_t> answerOption(Options& options, const Policy& policy, std::uint8_t command,
                                       std::uint8_t option);

}  // namespace dravensil::telnet
