/*
 * Raw TCP variant: incoming bytes go into the queue unchanged and outgoing bytes onto the wire
 * unchanged, so there are no protocol bytes. Settings start at 9600 8N1 without flow control and
 * are merged only to time the line.
 */
#include "platform/posix/TcpSerialPort.h"

#include <utility>

namespace dravensil {

TcpSerialPort::TcpSerialPort(TcpStream stream)
    : StreamSerialPort(std::move(stream)), settings_{9600,         8,     StopBits::One,
                                                     Parity::None, false, FlowControl::None} {}

LineSettings TcpSerialPort::readSettings() {
    return settings_;
}

bool TcpSerialPort::applySettings(const LineSettings& settings) {
    // Always succeeds: the merged settings only set character timing and are never sent.
    overlaySettings(settings_, settings);
    setCharacterTiming(settings_);
    return true;
}

bool TcpSerialPort::setDtr(bool) {
    return false;
}

bool TcpSerialPort::setRts(bool) {
    return false;
}

void TcpSerialPort::takeIncoming(std::span<const std::uint8_t> bytes) {
    appendData(bytes);
}

void TcpSerialPort::encodeOutgoing(std::span<const std::uint8_t> data,
                                   std::vector<std::uint8_t>& wire) {
    wire.insert(wire.end(), data.begin(), data.end());
}

}  // namespace dravensil
