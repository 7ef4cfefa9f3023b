/*
 * Sends, reports and reopens on a port thread's context by device number, finding the device's
 * record through ctx.devices. SendRequest hands the request to the port, counts it for the line
 * statistics and passes what went out to ReportFrame, which also serves received frames;
 * ReopenPort replaces the port with one opened from a device record.
 */
#include "link/PortContext.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "serial/OpenComPort.h"

namespace dravensil {

void ReportFrame(PortContext& ctx, std::uint16_t d, FrameDirection direction,
                 const std::uint8_t* bytes, std::size_t count) {
    // Only a received run of at least one byte counts as a reply for the line statistics.
    if (direction == FrameDirection::Received && count > 0)
        ctx.lineStats.replyRead(d, ctx.env.clock.monotonicMs());
    if (ctx.commWindowPresent) {
        CommDataToHost(ctx.env.host, d, kDriverName, direction, bytes, count);
    }
    // A device with no record gets no data-log line.
    if (ctx.devices[d].record && (ctx.devices[d].record->options & kOptionDataLog) != 0) {
        DataLogWrite(ctx.traffic, d, kDriverName, direction, bytes, count);
    }
}

std::size_t SendRequest(PortContext& ctx, std::uint16_t d, const std::uint8_t* frame,
                        std::size_t length) {
    // Without an open port nothing is sent, counted or reported.
    if (!ctx.port)
        return 0;
    const DevDataStruct& rec = ctx.rec(d);
    const std::string_view radioAddress = fieldText(rec.radioAddress);
    std::size_t written = 0;
    SendFrame(radioAddress, *ctx.port, frame, length, written);
    if (written > 0)
        ctx.lineStats.requestSent(d, ctx.env.clock.monotonicMs());
    // The record shows what went on the line: the radio prefix, then the request, cut to the
    // count the port accepted.
    std::array<std::uint8_t, kTransmitBufferSize> shown{};
    const RadioPrefix prefix = radioPrefix(radioAddress);
    shown[0] = prefix.address;
    shown[1] = prefix.marker;
    const std::size_t copied = std::min(length, shown.size() - 2);
    std::memcpy(shown.data() + 2, frame, copied);
    // Reports at most what the port accepted: with a 6-byte frame and 8 bytes written, all 8 bytes
    // of shown are reported.
    ReportFrame(ctx, d, FrameDirection::Sent, shown.data(), std::min(written, copied + 2));
    return written;
}

bool ReopenPort(PortContext& ctx, std::uint16_t d) {
    // Dropping the old port first closes it before the same path is opened again; a failed open
    // leaves port null.
    ctx.port.reset();
    const DevDataStruct& rec = ctx.rec(d);
    HostLink& host = ctx.env.host;
    Clock& clock = ctx.env.clock;
    const PortReport report = [&host, &clock](std::string_view message) {
        CommMsgToHost(host, clock, kDriverName, message);
    };
    ctx.port =
        OpenComPort(ctx.env.serial, report, std::string(fieldText(rec.portPath)), rec.baudRate,
                    rec.dataBits, rec.stopBits, std::string(fieldText(rec.parity)));
    return ctx.port != nullptr;
}

}  // namespace dravensil
