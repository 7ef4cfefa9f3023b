/*
 * Fetches a device's scattered registers in one exchange. BuildAddressListRequest frames the list
 * held in the device's AddonInfo, and SendAndReadHeader sends it and takes the three-byte header.
 * ReadAddressList then waits for the rest, checks station, function and CRC, and copies the values
 * into the data area. The sequence number lives in info.head0 and is advanced on every attempt.
 */
#include "reads/AddressListRead.h"

#include <array>
#include <cstring>

#include "link/WaitForBytes.h"
#include "serial/FormatText.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

constexpr int kHeaderBytes = 3;

// Sends the request and reads the 3-byte header. Returns the header count: 0 when nothing was
// written, fewer than 3 bytes arrived in time, or the port failed.
int SendAndReadHeader(PortLink& link, DeviceCall device, std::span<const std::uint8_t> request) {
    const DevDataStruct& rec = device.record;
    SerialPort& port = *link.port;
    // Purging first keeps bytes left from an earlier exchange from being taken as this header.
    port.purge();
    if (SendRequest(link, device, request.data(), request.size()) == 0)
        return 0;
    if (waitForBytes(port, link.clock, kHeaderBytes, rec.replyTimeout, kReplyWait).count <
        kHeaderBytes) {
        return 0;
    }
    return ReadBytes(port, link.frame.data(), kHeaderBytes).count;
}

}  // namespace

std::size_t BuildAddressListRequest(std::span<std::uint8_t> out, std::uint8_t station,
                                    const AddonInfo& info, std::uint8_t sequence,
                                    std::uint8_t crcOrder) {
    // A list length beyond the payload area sends an empty list instead of reading past it. With
    // head1 = 6, length is 13: station, function, count 8, sub-function, sequence, six list bytes,
    // then two CRC bytes computed over the first 11.
    const std::size_t listBytes = info.head1 <= kAddonPayloadSize ? info.head1 : 0;
    const std::size_t length = listBytes + 7;
    if (out.size() < length)
        return 0;
    out[0] = station;
    out[1] = kAddressListFunction;
    out[2] = static_cast<std::uint8_t>(listBytes + 2);
    out[3] = kAddressListSubFunction;
    out[4] = sequence;
    std::memcpy(out.data() + 5, info.payload, listBytes);
    PutCrc16(out.data(), static_cast<std::uint16_t>(listBytes + 5), crcOrder);
    return length;
}

DialogueOutcome ReadAddressList(PortLink& link, DeviceCall device, DataArea data) {
    const DevDataStruct& rec = device.record;
    DevPollState& state = device.state;
    AddonInfo& info = *state.addonInfo;

    std::array<std::uint8_t, kAddonPayloadSize + 7> request{};
    // The sequence number is taken and advanced before sending, so a failed read still moves it
    // on; 255 wraps to 0.
    const std::uint8_t sequence = info.head0;
    info.head0 = static_cast<std::uint8_t>(sequence + 1);
    const std::size_t length = BuildAddressListRequest(
        request, static_cast<std::uint8_t>(rec.station), info, sequence, state.crcOrder);

    const int header = SendAndReadHeader(link, device, std::span(request.data(), length));
    if (header <= 0)
        return Failed("No.response");
    if (header < kHeaderBytes)
        return Failed(formatText("Receive.timeout.length(%i<3)", header));
    const std::uint8_t* f = link.frame.data();
    const std::uint8_t n = f[2];
    if (f[0] != rec.station || f[1] != kAddressListFunction || n == 0) {
        // The count a device answering every listed register sends: two echo bytes and the values.
        return Failed(formatText("Data.Header.error.[%.2X][%.2X][%.2X]<>[%.2X][%.2X][%.2X]", f[0],
                                 f[1], f[2], rec.station, kAddressListFunction,
                                 static_cast<unsigned>(info.head1 + 2)));
    }
    // The reply is station, function, count n, then n bytes and two CRC bytes, so n + 2 bytes
    // remain after the header; the CRC covers the first n + 3.
    const int rest = n + 2;
    const PortCount waiting =
        waitForBytes(*link.port, link.clock, rest, rec.replyTimeout, kReplyWait);
    if (waiting.failed)
        return Failed("Receive.Exception");
    if (waiting.count < rest)
        return Failed(formatText("Receive.timeout.length(%i<%i)", waiting.count, rest));
    const PortCount got =
        ReadBytes(*link.port, link.frame.data() + kHeaderBytes, static_cast<std::size_t>(rest));
    if (got.count != rest)
        return Failed("Receive.Exception");
    ReportFrame(link, device, FrameDirection::Received, f, static_cast<std::size_t>(n) + 5);
    if (!CrcMatches(f, static_cast<std::uint16_t>(n + 3), state.crcOrder))
        return Failed("CRC.Check.error");
    // The first two counted bytes are skipped as the echo, so with n = 8 the six value bytes at
    // f[5]..f[10] are copied; n of 1 or 2 copies nothing.
    if (n > 2)
        std::memcpy(data.data(), f + 5, static_cast<std::size_t>(n) - 2);
    return CommunicationOk();
}

}  // namespace dravensil
