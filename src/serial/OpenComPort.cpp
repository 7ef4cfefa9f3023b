/*
 * Opens a serial port through the given opener and, on success, sets its line from the host's
 * numbers and parity text before returning it; on failure the caller gets nullptr. Each outcome
 * goes to the host as one text through the optional report callback. The parity text is a parity
 * word, optionally followed by "|" and a line-control number whose bits choose DTR, RTS and flow
 * control.
 */
#include "serial/OpenComPort.h"

#include <cstdio>
#include <optional>

#include "platform/TextCodec.h"
#include "serial/FormatText.h"

namespace dravensil {

namespace {

// Parity words as the host stores them: GBK bytes for the Chinese ones, compared exactly.
constexpr std::string_view kEvenWordGbk = "\xC5\xBC\xD0\xA3\xD1\xE9";  // "even parity"
constexpr std::string_view kOddWordGbk = "\xC6\xE6\xD0\xA3\xD1\xE9";   // "odd parity"
constexpr std::string_view kNoneWordGbk = "\xCE\xDE\xD0\xA3\xD1\xE9";  // "no parity"

// Windows error codes the open-failure messages tell apart.
constexpr int kErrorNotFound = 2;
constexpr int kErrorAccessDenied = 5;

// Bits of the line-control number.
constexpr unsigned kLineRaiseDtr = 0x80;
constexpr unsigned kLineRaiseRts = 0x40;
constexpr unsigned kLineFlowMask = 0x0F;

// Matching is exact, case included: "even" or "mark" fall through to Parity::None, as does any
// unknown word.
Parity parityOfWord(std::string_view word) {
    if (word == kEvenWordGbk || word == "EVEN") {
        return Parity::Even;
    }
    if (word == kOddWordGbk || word == "ODD") {
        return Parity::Odd;
    }
    if (word == kNoneWordGbk || word == "NONE") {
        return Parity::None;
    }
    if (word == "Mark") {
        return Parity::Mark;
    }
    if (word == "Space") {
        return Parity::Space;
    }
    return Parity::None;
}

// Uses exact float compares. Any other value gives nullopt, which leaves the port's current stop
// bits in place through the read-modify-write.
std::optional<StopBits> stopBitsOf(float stopBits) {
    if (stopBits == 1.0F) {
        return StopBits::One;
    }
    if (stopBits == 1.5F) {
        return StopBits::OneAndHalf;
    }
    if (stopBits == 2.0F) {
        return StopBits::Two;
    }
    return std::nullopt;
}

// Mark and Space give no letter, so the success report ends right after the stop bits.
const char* parityLetter(Parity parity) {
    switch (parity) {
        case Parity::None:
            return ",N";
        case Parity::Odd:
            return ",O";
        case Parity::Even:
            return ",E";
        case Parity::Mark:
        case Parity::Space:
            break;
    }
    return "";
}

// Any code other than the two named ones is shown by number, e.g. 121 gives "\\.\COM3
// Error[121]!".
std::string openFailureText(const std::string& portPath, int errorCode) {
    if (errorCode == kErrorNotFound) {
        return formatText("%s not exist!", portPath.c_str());
    }
    if (errorCode == kErrorAccessDenied) {
        return formatText("%s used!", portPath.c_str());
    }
    return formatText("%s Error[%i]!", portPath.c_str(), errorCode);
}

// An empty report function is allowed and silences every message.
void tell(const PortReport& report, std::string_view message) {
    if (report) {
        report(message);
    }
}

// Applies the line settings to an open port and tells the host; throws what the port throws.
void setLine(SerialPort& port, const PortReport& report, const std::string& portPath,
             std::uint32_t baudRate, std::uint8_t dataBits, float stopBits,
             const std::string& parity) {
    LineSettings settings;
    settings.baudRate = baudRate;
    settings.dataBits = dataBits;
    settings.stopBits = stopBitsOf(stopBits);

    std::string_view word = parity;
    bool raiseDtr = false;
    bool raiseRts = false;
    const std::size_t bar = parity.find('|');
    if (bar != std::string::npos && bar > 0) {
        word = std::string_view(parity).substr(0, bar);
        const auto line =
            static_cast<std::uint8_t>(textToInt(std::string_view(parity).substr(bar + 1)));
        // The parity check is turned off only for texts that carry a line-control number;
        // otherwise this field is not set here.
        settings.parityCheck = false;
        raiseDtr = (line & kLineRaiseDtr) != 0;
        raiseRts = (line & kLineRaiseRts) != 0;
        switch (line & kLineFlowMask) {
            case 0:
                settings.flow = FlowControl::None;
                break;
            case 1:
                settings.flow = FlowControl::XonXoff;
                break;
            case 2:
                // Hardware flow overrides the RTS bit: RTS is not raised even when 0x40 is set.
                settings.flow = FlowControl::CtsRts;
                raiseRts = false;
                break;
            // Flow values 3 to 15 leave the flow field unset, so the port keeps its current flow
            // control.
            default:
                break;
        }
    }
    const Parity chosen = parityOfWord(word);
    settings.parity = chosen;

    // Read-modify-write: the fields left empty keep what the port has.
    port.applySettings(settings);
    // DTR and RTS are always written, so a text without a line-control number lowers both.
    port.setDtr(raiseDtr);
    port.setRts(raiseRts);

    tell(report, formatText("OpenComPort(%s,%i,%i,%g%s)", portPath.c_str(),
                            static_cast<int>(baudRate), static_cast<int>(dataBits),
                            static_cast<double>(stopBits), parityLetter(chosen)));
}

}  // namespace

std::unique_ptr<SerialPort> OpenComPort(SerialOpener& opener, const PortReport& report,
                                        const std::string& portPath, std::uint32_t baudRate,
                                        std::uint8_t dataBits, float stopBits,
                                        const std::string& parity) {
    int errorCode = 0;
    std::unique_ptr<SerialPort> port = opener.open(portPath, errorCode);
    if (!port) {
        tell(report, openFailureText(portPath, errorCode));
        return nullptr;
    }
    // If setLine throws, the exception leaves through here and the unique_ptr destroys the port,
    // so no half-configured port is returned.
    setLine(*port, report, portPath, baudRate, dataBits, stopBits, parity);
    return port;
}

}  // namespace dravensil
