#pragma once
// A serial line behind a serial device server that passes the line's bytes as a raw TCP
// stream (tcp://HOST:PORT). The server's own configuration sets the line.
#include <memory>

#include "platform/posix/StreamSerialPort.h"

namespace dravensil {

// Line settings are kept only to time reads and writes: the stream cannot carry them, so
// applySettings accepts them and the server's settings hold on the line. DTR and RTS cannot be
// reached and are refused, which callers tolerate as on a pseudo-terminal.
class TcpSerialPort final : public StreamSerialPort {
public:
    explicit TcpSerialPort(TcpStream stream);

    LineSettings readSettings() override;
    bool applySettings(const LineSettings& settings) override;
    bool setDtr(bool raised) override;
    bool setRts(bool raised) override;

protected:
    void takeIncoming(std::span<const std::uint8_t> bytes) override;
    void encodeOutgoing(std::span<const std::uint8_t> data,
                        std::vector<std::uint8_t>& wire) override;

private:
    LineSettings settings_;
};

}  // namespace dravensil
