// GBK conversions through the system's code page 936, by way of UTF-16.
#include <windows.h>

#include "platform/TextCodec.h"
#include "platform/win32/Wide.h"

namespace dravensil {

namespace {

// Bytes of the GBK character that starts at the front of text: two for a lead byte followed by
// a byte, else one.
std::size_t gbkCharLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    return lead >= 0x81 && lead <= 0xFE && text.size() >= 2 ? 2 : 1;
}

}  // namespace

std::optional<std::string> gbkToUtf8(std::string_view gbk) {
    const auto wide = win32::toWide(gbk, win32::kGbkCodePage);
    if (!wide) {
        return std::nullopt;
    }
    return win32::fromWide(*wide, CP_UTF8);
}

std::string gbkToUtf8Lossy(std::string_view gbk) {
    if (const auto whole = gbkToUtf8(gbk)) {
        return *whole;
    }
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string output;
    output.reserve(gbk.size() * 3 / 2);
    while (!gbk.empty()) {
        const std::size_t length = gbkCharLength(gbk);
        if (const auto one = gbkToUtf8(gbk.substr(0, length))) {
            output += *one;
            gbk.remove_prefix(length);
        } else {
            output += kReplacement;
            gbk.remove_prefix(1);
        }
    }
    return output;
}

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
    const auto wide = win32::toWide(utf8, CP_UTF8);
    if (!wide) {
        return std::nullopt;
    }
    return win32::fromWide(*wide, win32::kGbkCodePage);
}

}  // namespace dravensil
