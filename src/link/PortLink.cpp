#include "link/PortLink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "serial/OpenComPort.h"

namespace dravensil {

void ReportFrame(PortLink& link, DeviceCall device, FrameDirection direction,
                 const std::uint8_t* bytes, std::size_t count) {
    if (direction == FrameDirection::Received && count > 0)
        link.lineStats.replyRead(device.number, link.clock.monotonicMs());
    if (link.commWindowPresent) {
        CommDataToHost(link.host, device.number, kDriverName, direction, bytes, count);
    }
    if ((device.record.options & kOptionDataLog) != 0) {
        DataLogWrite(link.traffic, device.number, kDriverName, direction, bytes, count);
    }
}

std::size_t SendRequest(PortLink& link, DeviceCall device, const std::uint8_t* frame,
                        std::size_t length) {
    if (!link.port)
        return 0;
    const std::string_view radioAddress = fieldText(device.record.radioAddress);
    std::size_t written = 0;
    SendFrame(radioAddress, *link.port, frame, length, written);
    if (written > 0)
        link.lineStats.requestSent(device.number, link.clock.monotonicMs());
    // The record shows what went on the line: the radio prefix, then the request, cut to the
    // count the port accepted.
    std::array<std::uint8_t, kTransmitBufferSize> shown{};
    const RadioPrefix prefix = radioPrefix(radioAddress);
    shown[0] = prefix.address;
    shown[1] = prefix.marker;
    const std::size_t copied = std::min(length, shown.size() - 2);
    std::memcpy(shown.data() + 2, frame, copied);
    ReportFrame(link, device, FrameDirection::Sent, shown.data(), std::min(written, copied + 2));
    return written;
}

bool ReopenPort(PortLink& link, const DevDataStruct& record) {
    link.port.reset();
    HostLink& host = link.host;
    Clock& clock = link.clock;
    const PortReport report = [&host, &clock](std::string_view message) {
        CommMsgToHost(host, clock, kDriverName, message);
    };
    link.port =
        OpenComPort(link.serial, report, std::string(fieldText(record.portPath)), record.baudRate,
                    record.dataBits, record.stopBits, std::string(fieldText(record.parity)));
    return link.port != nullptr;
}

}  // namespace dravensil
