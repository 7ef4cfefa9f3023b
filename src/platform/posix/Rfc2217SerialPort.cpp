/*
 * Runs a serial line over a TCP stream to a device server speaking Telnet with the COM port
 * control option. open sends the option requests and pulls replies until none is pending. After
 * that each incoming chunk passes through takeIncoming, which hands line data on with appendData,
 * answers negotiations and stores COM port answers in known_. runExchange sends a batch of
 * commands and points exchange_ at it while pulling, so takeIncoming can mark the answers.
 * readSettings and applySettings build on runExchange, and setCharacterTiming gets the rate that
 * times the line.
 */
#include "platform/posix/Rfc2217SerialPort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/FdWait.h"

namespace dravensil {

namespace {

constexpr std::uint64_t kNegotiationMs = 1000;  // wait for the server's option answers
constexpr std::uint64_t kAnswerMs = 1000;       // wait for the answers of one batch of commands
constexpr std::uint64_t kSendMs = 1000;         // bound of sending protocol bytes

const telnet::Policy kClientPolicy = telnet::serialLinePolicy(telnet::Role::Client);

// A reported rate times the line only from the lowest standard rate up and, when a rate was
// asked for, within this factor of it either way (a server that keeps a neighbouring standard
// rate is believed; one that answers 1 baud, which would make a 10-byte write take 100 s, is not).
constexpr std::uint32_t kLowestStandardRate = 50;
constexpr std::uint64_t kBelievedRateFactor = 4;

// With 9600 asked, 2400 passes (2400 * 4 = 9600) and 2399 does not; 38400 passes and 38401 does
// not. 49 fails whatever was asked. The products are taken in 64 bits.
bool believableRate(std::uint32_t reported, std::optional<std::uint32_t> asked) {
    if (reported < kLowestStandardRate) {
        return false;
    }
    // With nothing or 0 asked, any rate from 50 up is believed.
    if (!asked || *asked == 0) {
        return true;
    }
    const std::uint64_t wide = std::uint64_t{reported} * kBelievedRateFactor;
    const std::uint64_t wideAsked = std::uint64_t{*asked} * kBelievedRateFactor;
    return wide >= *asked && reported <= wideAsked;
}

}  // namespace

Rfc2217SerialPort::Rfc2217SerialPort(TcpStream stream, PortNotice notice)
    : StreamSerialPort(std::move(stream)), notice_(std::move(notice)) {}

std::unique_ptr<Rfc2217SerialPort> Rfc2217SerialPort::open(TcpStream stream, PortNotice notice) {
    std::unique_ptr<Rfc2217SerialPort> port(
        new Rfc2217SerialPort(std::move(stream), std::move(notice)));
    // The three requests go out in one send; pending below checks options_ for those still in
    // WantYes.
    std::vector<std::uint8_t> asks = telnet::requestLocal(port->options_, telnet::kOptionComPort);
    for (const auto& more : {telnet::requestLocal(port->options_, telnet::kOptionBinary),
                             telnet::requestRemote(port->options_, telnet::kOptionBinary)}) {
        asks.insert(asks.end(), more.begin(), more.end());
    }
    const std::uint64_t deadline = monotonicNowMs() + kNegotiationMs;
    if (!port->send(asks, deadline)) {
        return nullptr;
    }
    const auto pending = [&port] {
        return port->options_.local[telnet::kOptionComPort] == telnet::OptionState::WantYes ||
               port->options_.local[telnet::kOptionBinary] == telnet::OptionState::WantYes ||
               port->options_.remote[telnet::kOptionBinary] == telnet::OptionState::WantYes;
    };
    // Ends when no request is still WantYes or pullUntil reports false, as once the 1 s deadline
    // has passed; refused options still leave a usable port, and only failed() ends the open.
    while (pending() && port->pullUntil(deadline)) {
    }
    if (port->failed()) {
        return nullptr;
    }
    if (!port->comPortControl()) {
        port->tell(
            "the server does not do COM port control (RFC 2217); the line keeps the "
            "server's settings");
    }
    if (port->options_.local[telnet::kOptionBinary] != telnet::OptionState::Yes ||
        port->options_.remote[telnet::kOptionBinary] != telnet::OptionState::Yes) {
        port->tell("the server did not agree to binary transmission; bytes may be changed");
    }
    return port;
}

bool Rfc2217SerialPort::comPortControl() const {
    return options_.local[telnet::kOptionComPort] == telnet::OptionState::Yes;
}

void Rfc2217SerialPort::tell(const std::string& text) const {
    if (notice_) {
        notice_(text);
    }
}

// All commands go out in one send. exchange_ is set only for these pulls, so answers arriving at
// other times update known_ alone; it points to the caller's local and is cleared before
// returning.
bool Rfc2217SerialPort::runExchange(comport::Exchange& exchange) {
    std::vector<std::uint8_t> wire;
    for (const comport::Command& command : exchange.asked) {
        const std::vector<std::uint8_t> bytes = comport::encode(command, false);
        wire.insert(wire.end(), bytes.begin(), bytes.end());
    }
    const std::uint64_t deadline = monotonicNowMs() + kAnswerMs;
    if (!send(wire, deadline)) {
        return false;
    }
    exchange_ = &exchange;
    pull();
    while (!comport::allAnswered(exchange) && pullUntil(deadline)) {
    }
    exchange_ = nullptr;
    // true only when every command of the batch was answered within kAnswerMs.
    return comport::allAnswered(exchange);
}

LineSettings Rfc2217SerialPort::readSettings() {
    if (comPortControl()) {
        comport::Exchange exchange;
        // Each set command with value 0 asks for the current value without changing it. The
        // answers reach known_ through takeIncoming, and a missing answer leaves the last known
        // value, so runExchange's result is not needed.
        for (const std::uint8_t code :
             {comport::kSetBaudRate, comport::kSetDataSize, comport::kSetParity,
              comport::kSetStopSize, comport::kSetControl}) {
            comport::ask(exchange, comport::Command{code, 0});
        }
        runExchange(exchange);
    }
    return known_;
}

bool Rfc2217SerialPort::applySettings(const LineSettings& settings) {
    LineSettings timing = known_;
    overlaySettings(timing, settings);
    // Without COM port control the server's line is left as it is, but the asked fields laid over
    // the last known ones still time it.
    if (!comPortControl()) {
        setCharacterTiming(timing);
        return false;
    }
    comport::Exchange exchange;
    for (const comport::Command& command : comport::lineSettingCommands(settings)) {
        comport::ask(exchange, command);
    }
    runExchange(exchange);
    const std::string refused = comport::describeRefusals(exchange);
    if (!refused.empty()) {
        tell("the server refused " + refused + "; the line is used as the server set it");
    }
    // Time the line by what the server reported, and by what was asked where it did not say
    // or reported a rate that cannot be the line's.
    timing = settings;
    // Reported values win over asked ones, and an asked field the server left unanswered still
    // times the line.
    overlaySettings(timing, known_);
    // For example, with 9600 asked and 1 reported, the line is timed at 9600 and the notice says
    // so. With no rate asked, timing.baudRate becomes empty and the notice names kDefaultBaudRate.
    if (known_.baudRate && !believableRate(*known_.baudRate, settings.baudRate)) {
        timing.baudRate = settings.baudRate;
        tell("the server reports baud rate " + std::to_string(*known_.baudRate) +
             (settings.baudRate ? " for " + std::to_string(*settings.baudRate) + " asked" : "") +
             "; the line is timed at " +
             std::to_string(timing.baudRate.value_or(kDefaultBaudRate)) + " baud instead");
    }
    setCharacterTiming(timing);
    // runExchange's own result is not used; the outcome rests on describeRefusals alone.
    return refused.empty();
}

bool Rfc2217SerialPort::setDtr(bool raised) {
    return sendControl(raised ? comport::kDtrOn : comport::kDtrOff);
}

bool Rfc2217SerialPort::setRts(bool raised) {
    return sendControl(raised ? comport::kRtsOn : comport::kRtsOff);
}

bool Rfc2217SerialPort::sendControl(std::uint8_t value) {
    // Without COM port control nothing is sent and the result is false.
    return comPortControl() &&
           send(comport::encode({comport::kSetControl, value}, false), monotonicNowMs() + kSendMs);
}

void Rfc2217SerialPort::purgeRemote() {
    // A failed send is not reported.
    if (comPortControl()) {
        send(comport::encode({comport::kPurgeData, comport::kPurgeBoth}, false),
             monotonicNowMs() + kSendMs);
    }
}

// decoder_ keeps its state between calls, so a command split across two chunks still decodes;
// data_ and events_ are reused and cleared per chunk. Line data is handed on before the events are
// handled.
void Rfc2217SerialPort::takeIncoming(std::span<const std::uint8_t> bytes) {
    data_.clear();
    events_.clear();
    telnet::decode(decoder_, bytes, data_, events_);
    appendData(data_);
    // The answers to the chunk's negotiations go out together, in one send.
    std::vector<std::uint8_t> answers;
    for (const telnet::Event& event : events_) {
        // Every event other than a subnegotiation is an option negotiation, answered through
        // answerOption with kClientPolicy.
        if (event.command != telnet::kSb) {
            const std::vector<std::uint8_t> answer =
                telnet::answerOption(options_, kClientPolicy, event.command, event.option);
            answers.insert(answers.end(), answer.begin(), answer.end());
            continue;
        }
        // Subnegotiations of other options, and COM port payloads that do not decode, are dropped.
        if (event.option != telnet::kOptionComPort) {
            continue;
        }
        const auto answer = comport::decode(event.payload, true);
        if (!answer) {
            continue;
        }
        if (exchange_ != nullptr) {
            comport::takeAnswer(*exchange_, *answer);
        }
        // Each decoded answer updates known_, whether or not an exchange is waiting.
        comport::applyAnswer(*answer, known_);
    }
    if (!answers.empty()) {
        send(answers, monotonicNowMs() + kSendMs);
    }
}

void Rfc2217SerialPort::encodeOutgoing(std::span<const std::uint8_t> data,
                                       std::vector<std::uint8_t>& wire) {
    telnet::appendEscaped(wire, data);
}

}  // namespace dravensil
