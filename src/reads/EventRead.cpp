/*
 * Reads a keyword device's queued events in two exchanges and hands them to a host window.
 * ExchangeEventRecords first asks for the event count, stores it in the data area and stops when
 * it is zero. Otherwise it fetches the record block, checks its CRC and passes it, with the
 * keyword's text area, to ForwardSoeEvents. That function takes the host's named mutex and finds
 * the first window in z-order carrying the property of that name. deliver then sends one
 * fixed-size message per whole record, each line built by BuildEventLine.
 */
#include "reads/EventRead.h"

#include <algorithm>
#include <cstring>

#include "config/AddonInfo.h"
#include "link/WaitForBytes.h"
#include "platform/MutexHold.h"
#include "serial/FormatText.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

constexpr int kCountReplySize = 7;
constexpr int kFetchHeaderSize = 4;
constexpr std::uint8_t kFetchFunction = 0x62;
// The z-order walk stops after this many windows even when none carries the property.
constexpr std::size_t kWalkLimit = 15001;

// Alarm texts by alarm kind, GBK: "恢复|", "超低|", "低|", "高|", "超高|".
constexpr const char* kAlarmTexts[] = {
    "\xBB\xD6\xB8\xB4|", "\xB3\xAC\xB5\xCD|", "\xB5\xCD|", "\xB8\xDF|", "\xB3\xAC\xB8\xDF|",
};

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// A field with no zero byte yields all width bytes.
std::string_view zeroTerminated(const std::uint8_t* field, std::size_t width) {
    const char* text = reinterpret_cast<const char*>(field);
    return {text, static_cast<std::size_t>(std::find(text, text + width, '\0') - text)};
}

// The longest prefix of a GBK text that fits max bytes without splitting a two-byte character.
std::size_t gbkPrefix(std::string_view text, std::size_t max) {
    std::size_t i = 0;
    while (i < text.size()) {
        // A byte of 0x81 or more is taken as the lead of a two-byte character; with max 3 and text
        // "ab" followed by one such character, the loop stops at 2 rather than splitting it.
        const std::size_t width = static_cast<std::uint8_t>(text[i]) >= 0x81 ? 2 : 1;
        if (i + width > max || i + width > text.size())
            break;
        i += width;
    }
    return i;
}

// Sends the records to one window, a message each, 5 ms apart. Only whole records go out: the
// bytes of a partial last record would come from outside the reply.
void deliver(SoeSinks& sinks, const WindowRef& window, std::span<const std::uint8_t, 200> texts,
             std::span<const std::uint8_t> events) {
    // The message is zeroed once; t2 stays at its start for every record while the number and line
    // fields are rewritten per record.
    std::array<std::uint8_t, kSoeMessageSize> message{};
    const std::string_view t1 = zeroTerminated(texts.data(), kEventTextMax);
    const std::string_view t2 = zeroTerminated(texts.data() + kEventTextMax, kEventTextMax);
    std::memcpy(message.data(), t2.data(), t2.size());
    for (std::size_t o = 0; o + kSoeRecordSize <= events.size(); o += kSoeRecordSize) {
        const auto record = events.subspan(o).first<kSoeRecordSize>();
        // The record number is the record's first word plus one, stored big-endian at bytes 91 and
        // 92; word 0xFFFF wraps to 0.
        const auto number = static_cast<std::uint16_t>(be16(record.data()) + 1);
        message[kSoeRecordNumberAt] = static_cast<std::uint8_t>(number >> 8);
        message[kSoeRecordNumberAt + 1] = static_cast<std::uint8_t>(number & 0xFF);
        const std::string line = BuildEventLine(t1, record);
        // The line keeps a terminating zero inside its 100-byte field.
        const std::size_t n = gbkPrefix(line, kSoeLineField - 1);
        // Clearing the field drops any tail of a longer previous line.
        std::memset(message.data() + kSoeLineAt, 0, kSoeLineField);
        std::memcpy(message.data() + kSoeLineAt, line.data(), n);
        sinks.host.sendCopyData(window, kSoeMessageCode, message);
        sinks.clock.sleepMs(5);
    }
}

}  // namespace

std::string BuildEventLine(std::string_view t1,
                           std::span<const std::uint8_t, kSoeRecordSize> record) {
    const std::uint8_t* r = record.data();
    // Adding one in 16 bits and then subtracting gives the first word unchanged, except 0xFFFF,
    // which shows as -1.
    const int shownNumber = static_cast<std::uint16_t>(be16(r) + 1) - 1;
    std::string line(t1);
    // Date parts come from the low bytes of their words, with the year word at 6 plus 2000; the
    // value comes from the word at 18.
    line += formatText("|%i-%i-%i %i:%i:%i|%i|%i|", be16(r + 6) + 2000, r[9], r[11], r[13], r[15],
                       r[17], be16(r + 18), shownNumber);
    // The alarm kind in byte 5 picks one of five texts; any other kind adds only a separator.
    line += r[5] < std::size(kAlarmTexts) ? kAlarmTexts[r[5]] : "|";
    line += formatText("%i|", be16(r + 2));
    return line;
}

int ForwardSoeEvents(SoeSinks& sinks, std::span<const std::uint8_t, 200> texts,
                     std::span<const std::uint8_t> events) {
    auto mutex = sinks.mutexes.openExisting(kSoeMutexName);
    if (!mutex)
        return 1;
    const MutexHold hold{*mutex, kSoeMutexWaitMs};
    if (!hold)
        return 2;
    const std::vector<WindowRef> windows = sinks.host.windowsInZOrder();
    const std::size_t walk = std::min(windows.size(), kWalkLimit);
    // Delivery goes only to the first window with the property, and a window for which isWindow
    // fails ends the walk; finding no window still returns 0.
    for (std::size_t i = 0; i < walk; ++i) {
        if (sinks.host.hasProperty(windows[i], kSoeMutexName)) {
            deliver(sinks, windows[i], texts, events);
            break;
        }
        if (!sinks.host.isWindow(windows[i]))
            break;
    }
    return 0;
}

namespace {

// The two exchanges of an event read and the forwarding; true when they ended well. A port
// failure ends the read at once.
bool ExchangeEventRecords(PortLink& link, DeviceCall device, DataArea data,
                          MutexProvider& mutexes) {
    const DevDataStruct& rec = device.record;
    const DevPollState& state = device.state;
    SerialPort& port = *link.port;
    Clock& clock = link.clock;
    const auto station = static_cast<std::uint8_t>(rec.station);
    std::uint8_t* f = link.frame.data();

    // Reads one holding register at 0x21FF; the 7-byte reply is station, 0x03, byte count 2, the
    // count word, and a CRC over the first five bytes.
    const auto count = BuildWordRequest(station, 0x03, 0x21FF, 1, state.crcOrder);
    port.purge();
    SendRequest(link, device, count.data(), count.size());
    if (waitForBytes(port, clock, kCountReplySize, rec.replyTimeout, kReplyWait).count <
        kCountReplySize) {
        return false;
    }
    const int got = ReadBytes(port, f, kCountReplySize).count;
    if (got <= 0)
        return false;
    ReportFrame(link, device, FrameDirection::Received, f, static_cast<std::size_t>(got));
    if (got != kCountReplySize || f[0] != rec.station || f[1] != 0x03 || f[2] != 0x02 ||
        !CrcMatches(f, 5, state.crcOrder)) {
        return false;
    }
    // The count is stored before any fetch, so a zero count leaves the read successful with
    // nothing forwarded.
    data[0] = f[3];
    data[1] = f[4];
    if (f[3] == 0 && f[4] == 0)
        return true;

    clock.sleepMs(state.frameDelay);
    const auto fetch = BuildWordRequest(station, kFetchFunction, 0, 0, state.crcOrder);
    port.purge();
    SendRequest(link, device, fetch.data(), fetch.size());
    // The fetch gets three times the reply timeout, truncated to 16 bits.
    const auto limit = static_cast<std::uint16_t>(3u * rec.replyTimeout);
    if (waitForBytes(port, clock, kCountReplySize, limit, kReplyWait).count < kFetchHeaderSize)
        return false;
    if (ReadBytes(port, f, kFetchHeaderSize).count != kFetchHeaderSize)
        return false;
    ReportFrame(link, device, FrameDirection::Received, f, kFetchHeaderSize);
    if (f[0] != rec.station || f[1] != kFetchFunction)
        return false;
    // The fetch header carries a big-endian length; that many record bytes and two CRC bytes
    // follow, and the CRC spans the header too.
    const std::size_t length = be16(f + 2);
    const int rest = static_cast<int>(length) + 2;
    if (waitForBytes(port, clock, rest, limit, kReplyWait).count < rest)
        return false;
    const int more = ReadBytes(port, f + kFetchHeaderSize, static_cast<std::size_t>(rest)).count;
    if (more <= 0)
        return false;
    ReportFrame(link, device, FrameDirection::Received, f + kFetchHeaderSize,
                static_cast<std::size_t>(more));
    if (more != rest ||
        !CrcMatches(f, static_cast<std::uint16_t>(length + kFetchHeaderSize), state.crcOrder))
        return false;

    SoeSinks sinks{mutexes, link.host, clock};
    const AddonInfo& info = *state.addonInfo;
    // The forwarding result is not checked: a missing or busy mutex still counts as a good read.
    ForwardSoeEvents(sinks, std::span<const std::uint8_t, 200>(info.payload),
                     std::span<const std::uint8_t>(f + kFetchHeaderSize, length));
    return true;
}

}  // namespace

DialogueOutcome ReadEventRecords(PortLink& link, DeviceCall device, DataArea data,
                                 MutexProvider& mutexes) {
    return {ExchangeEventRecords(link, device, data, mutexes), std::nullopt};
}

}  // namespace dravensil
