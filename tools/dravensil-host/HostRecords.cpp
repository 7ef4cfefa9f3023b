/*
 * Formats the records received by the host's windows as UTF-8 text lines, and lists the driver
 * titles to look for. Record bytes are read only up to their first zero byte and converted from
 * GBK without failing.
 */
#include "HostRecords.h"

#include <algorithm>

#include "platform/HostConstants.h"
#include "platform/TextCodec.h"

namespace dravensil::host {
namespace {

// The text up to the first zero byte (or the end), GBK to UTF-8.
std::string zeroTerminatedText(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::string gbk(bytes.begin(), end);
    return gbkToUtf8Lossy(gbk);
}

// "[dwData] ", built by appending: GCC 12 warns (-Wrestrict, falsely) on "[" + std::to_string.
std::string recordTag(std::uint64_t dwData) {
    std::string tag = "[";
    tag.append(std::to_string(dwData)).append("] ");
    return tag;
}

}  // namespace

std::vector<std::string> driverTitles(std::optional<std::int64_t> language) {
    const auto titleFor = [](std::int64_t value) {
        // Only the low byte of the language picks the title, e.g. 257 gives the same title as 1.
        return driverTitle(static_cast<std::uint8_t>(value & 0xFF));
    };
    if (language) {
        return {titleFor(*language)};
    }
    return {titleFor(0), titleFor(1), titleFor(2)};
}

std::string describeCommRecord(std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
    std::string text = zeroTerminatedText(bytes);
    std::erase(text, '\r');
    std::string line = recordTag(dwData);
    line += text;
    // line is never empty here because it starts with the tag; a text that already ends in a
    // newline gets no second one.
    if (line.back() != '\n') {
        line += '\n';
    }
    return line;
}

std::string describeEventRecord(std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
    std::string line;
    // A record of kEventLineOffset bytes or fewer has no event line and prints only its tag and
    // size, e.g. "[5] 100 bytes: ".
    if (bytes.size() > kEventLineOffset) {
        line = zeroTerminatedText(bytes.subspan(kEventLineOffset));
    }
    std::string described = recordTag(dwData);
    described.append(std::to_string(bytes.size())).append(" bytes: ").append(line).append("\n");
    return described;
}

}  // namespace dravensil::host
