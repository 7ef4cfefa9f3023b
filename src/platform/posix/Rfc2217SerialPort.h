#pragma once
// A serial line behind a serial device server that speaks Telnet with COM port control
// (rfc2217://HOST:PORT): the line's bytes travel with IAC escaping, and the line settings,
// DTR, RTS and purges are sent to the server as commands whose answers are checked.
#include <memory>
#include <string>

#include "platform/ComPortControl.h"
#include "platform/PortNotice.h"
#include "platform/TelnetCodec.h"
#include "platform/posix/StreamSerialPort.h"

namespace dravensil {

// Opening asks for binary transmission both ways and for COM port control, and waits up to
// 1 s for the server to agree. A server that refuses COM port control, or any line setting, is
// told about through the notice and used as it is. Line settings wait at most 1 s for their
// answers. The line is timed by the rate the server reports, except a rate below 50 baud or more
// than four times off the rate asked for: that one is told about once and the rate asked for
// times the line. A refused Telnet option is refused once per connection, however often the
// server asks for it.
class Rfc2217SerialPort final : public StreamSerialPort {
public:
    // Negotiates the Telnet options on a fresh connection; nullptr when the connection fails
    // during the negotiation.
    static std::unique_ptr<Rfc2217SerialPort> open(TcpStream stream, PortNotice notice);

    // The settings the server reports now (the last known where it does not answer).
    LineSettings readSettings() override;
    // Sends the fields that are set and checks the answers; false when the server refused
    // any of them or does not do COM port control.
    bool applySettings(const LineSettings& settings) override;
    // Sent without waiting for the answer: servers do not answer when their line refuses the
    // modem lines (a pseudo-terminal does), and callers tolerate a refusal anyway. true when
    // the command went out.
    bool setDtr(bool raised) override;
    bool setRts(bool raised) override;

    // Whether the server agreed to COM port control.
    bool comPortControl() const;

protected:
    void takeIncoming(std::span<const std::uint8_t> bytes) override;
    void encodeOutgoing(std::span<const std::uint8_t> data,
                        std::vector<std::uint8_t>& wire) override;
    // Asks the server to discard both its queues.
    void purgeRemote() override;

private:
    Rfc2217SerialPort(TcpStream stream, PortNotice notice);
    // Sends the commands and waits for their answers; whether all came.
    bool runExchange(comport::Exchange& exchange);
    void tell(const std::string& text) const;
    bool sendControl(std::uint8_t value);

    PortNotice notice_;
    telnet::Decoder decoder_;
    telnet::Options options_;
    comport::Exchange* exchange_ = nullptr;  // the exchange waiting for answers, if any
    LineSettings known_;                     // the line as the server last reported it
    std::vector<std::uint8_t> data_;         // scratch for decoded line data
    std::vector<telnet::Event> events_;      // scratch for decoded protocol events
};

}  // namespace dravensil
