#include "link/Traffic.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "link/HostWindows.h"
#include "platform/TextCodec.h"

namespace dravensil {

namespace {

// Where the host keeps its report folder.
constexpr std::string_view kPathDefineKey =
    "HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define";
constexpr std::string_view kReportPathValue = "ReportPath";
// The registry value is read into a 256-byte buffer: a longer value does not fit and counts as
// missing rather than naming a cut, wrong folder.
constexpr std::size_t kReportPathBufferSize = 256;

constexpr std::string_view kDataLogSection = "datalog";
// Data log files start anew every ten minutes.
constexpr int kLogSlotMinutes = 10;

// Bytes per line of a frame record, and per group of a line.
constexpr std::size_t kBytesPerLine = 100;
constexpr std::size_t kBytesPerGroup = 10;

const char* arrows(FrameDirection direction) {
    return direction == FrameDirection::Sent ? ">>" : "<<";
}

// Length of the longest prefix of a GBK text of at most limit bytes that does not end inside a
// double-byte character (lead byte 0x81..0xFE followed by its trail byte).
std::size_t gbkCut(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t width = (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) ? 2 : 1;
        if (i + width > limit) {
            break;
        }
        i += width;
    }
    return i;
}

void appendHexByte(std::string& text, std::uint8_t byte) {
    std::array<char, 4> hex{};
    std::snprintf(hex.data(), hex.size(), "%.2X ", byte);
    text.append(hex.data(), 3);
}

// The device's data log file for the ten minutes holding now, in the report folder.
std::string DataLogFile(const std::string& folder, std::uint16_t device,
                        std::string_view driverName, const LocalTime& now) {
    std::array<char, 64> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "_D%i_%.4i%.2i%.2i_%.2i%.2i.log", device + 1,
                  now.year, now.month, now.day, now.hour,
                  now.minute / kLogSlotMinutes * kLogSlotMinutes);
    std::string file = folder;
    file.append("temp/").append(driverName).append(stamp.data());
    return file;
}

}  // namespace

std::string ReportFolder::get(Registry& registry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) {
        std::optional<std::string> value = registry.readString(kPathDefineKey, kReportPathValue);
        if (value && value->size() < kReportPathBufferSize) {
            path_ = std::move(*value);
        }
    }
    return path_;
}

std::optional<WindowRef> FindCommDataWindow(HostLink& host) {
    if (auto window = host.findWindow(kCommWindowTitleChinese)) {
        return window;
    }
    return host.findWindow(kCommWindowTitleEnglish);
}

std::string FrameRecordText(std::uint16_t device, std::string_view driverName,
                            FrameDirection direction, const std::uint8_t* bytes,
                            std::size_t count) {
    static constexpr std::string_view kEnd = "\r\n";
    // The text and its zero fill the buffer at most; the closing CR LF always has room.
    constexpr std::size_t kRoom = kFrameRecordBufferSize - 1 - kEnd.size();

    const std::string name(driverName.substr(0, gbkCut(driverName, kRoom / 2)));
    std::array<char, kFrameRecordBufferSize> header{};
    const int headerLength =
        std::snprintf(header.data(), header.size(), "[D%.4i][%s][%s][%.4i]:", device + 1,
                      name.c_str(), arrows(direction), static_cast<int>(count));
    std::string text(header.data(), headerLength > 0 ? static_cast<std::size_t>(headerLength) : 0);
    text.reserve(kFrameRecordBufferSize);

    for (std::size_t i = 0; i < count; ++i) {
        std::string_view separator;
        if (i % kBytesPerLine == 0) {
            separator = "\r\n ";
        } else if (i % kBytesPerGroup == 0) {
            separator = "  ";
        }
        if (text.size() + separator.size() + 3 > kRoom) {
            break;
        }
        text.append(separator);
        appendHexByte(text, bytes[i]);
    }
    text.append(kEnd);
    return text;
}

void CommDataToHost(HostLink& host, std::uint16_t device, std::string_view driverName,
                    FrameDirection direction, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    const std::string text = FrameRecordText(device, driverName, direction, bytes, count);
    std::array<std::uint8_t, kFrameRecordBufferSize> buffer{};
    std::copy(text.begin(), text.end(), buffer.begin());
    // The window is looked up by sending to it: one exchange per record instead of a look-up
    // and a send. The Chinese title is tried first, as the look-up does.
    const std::span record(buffer.data(), text.size() + 1);
    if (!host.sendCopyDataTo(kCommWindowTitleChinese, kFrameRecordCode, record)) {
        host.sendCopyDataTo(kCommWindowTitleEnglish, kFrameRecordCode, record);
    }
}

void CommMsgToHost(HostLink& host, Clock& clock, std::string_view first, std::string_view second) {
    std::string text;
    text.reserve(first.size() + second.size() + 2);
    text.append("[").append(first).append("]").append(second);
    const std::size_t length = gbkCut(text, kMessageRecordBufferSize - 1);
    const std::optional<WindowRef> window = FindCommDataWindow(host);
    if (!window) {
        std::string line = gbkToUtf8Lossy(std::string_view(text).substr(0, length));
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        const LocalTime now = clock.localNow();
        std::fprintf(stderr, "%.4i-%.2i-%.2i %.2i:%.2i:%.2i.%.3i %s\n", now.year, now.month,
                     now.day, now.hour, now.minute, now.second, now.millisecond, line.c_str());
        return;
    }
    std::array<std::uint8_t, kMessageRecordBufferSize> buffer{};
    std::copy_n(text.begin(), length, buffer.begin());
    host.sendCopyData(*window, kMessageRecordCode, buffer);
}

void DataLogPrepare(TrafficSinks& sinks, std::uint16_t device, std::string_view driverName) {
    const std::string folder = sinks.reportFolder.get(sinks.registry);
    if (!folder.empty()) {
        sinks.ini.prepareWrite(DataLogFile(folder, device, driverName, sinks.clock.localNow()));
    }
}

void DataLogWrite(TrafficSinks& sinks, std::uint16_t device, std::string_view driverName,
                  FrameDirection direction, const std::uint8_t* bytes, std::size_t count) {
    const std::string folder = sinks.reportFolder.get(sinks.registry);
    if (folder.empty()) {
        return;
    }

    std::array<char, 32> head{};
    std::snprintf(head.data(), head.size(), " [%s][%.4i]: ", arrows(direction),
                  static_cast<int>(count));
    std::string line(head.data());
    line.reserve(line.size() + 3 * count);
    for (std::size_t i = 0; i < count; ++i) {
        appendHexByte(line, bytes[i]);
    }

    sinks.clock.sleepMs(1);
    const LocalTime now = sinks.clock.localNow();
    const std::string file = DataLogFile(folder, device, driverName, now);

    std::array<char, 32> key{};
    std::snprintf(key.data(), key.size(), "%.2i:%.2i:%.2i.%.3i", now.hour, now.minute, now.second,
                  now.millisecond);

    sinks.ini.write(file, kDataLogSection, key.data(), line);
}

}  // namespace dravensil
