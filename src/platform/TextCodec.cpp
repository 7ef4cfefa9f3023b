/*
 * Handles text at the byte level: ASCII upper-casing that steps over GBK double-byte characters,
 * trimming of blanks and line ends, and a C-style integer parse. Letters outside ASCII and bytes
 * of double-byte characters are never changed.
 */
#include "platform/TextCodec.h"

#include <cstddef>

namespace dravensil {

namespace {

bool isGbkLeadByte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

}  // namespace

void upperGbkInPlace(std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A lead byte takes its next byte along: 0xB0 0x61 'b' becomes 0xB0 0x61 'B'. A lead byte
        // at the very end moves i past the size and ends the loop.
        if (isGbkLeadByte(byte)) {
            ++i;  // the trail byte belongs to the character and stays as it is
        } else if (byte >= 'a' && byte <= 'z') {
            text[i] = static_cast<char>(byte - 'a' + 'A');
        }
    }
}

std::string upperGbk(std::string_view gbk) {
    std::string upper(gbk);
    upperGbkInPlace(upper);
    return upper;
}

std::string_view trimBlanks(std::string_view text) {
    static constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // All-blank or empty text gives an empty view at its start.
    if (first == std::string_view::npos) {
        return text.substr(0, 0);
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::int32_t textToInt(std::string_view text) {
    std::size_t i = 0;
    // Skips the space and '\t' through '\r' (tab, LF, VT, FF, CR), the C locale's white space.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic wraps without undefined behaviour; the cast back is modulo 2^32.
    std::uint32_t value = 0;
    // Parsing stops at the first non-digit: "12ab" gives 12, and "-" or "x" give 0.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10U + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    if (negative) {
        // "-5" becomes 2^32 - 5, which the cast turns into -5; "4294967297" wraps to 1 and
        // "2147483648" to -2147483648.
        value = 0U - value;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace dravensil
