/*
 * Turns command-line words into checked values. parseNumber reads a decimal or 0x-prefixed signed
 * 64-bit number with std::from_chars and bounds it to min..max. parseHexBytes decodes hex digit
 * pairs one character at a time into bytes. Both report failure as nullopt plus a message that
 * names the option and quotes the text given.
 */
#include "ToolArguments.h"

#include <charconv>

namespace dravensil {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int64_t> parseNumber(std::string_view what, std::string_view text,
                                        std::int64_t min, std::int64_t max, std::string& error) {
    int base = 10;
    std::string_view digits = text;
    // Only a prefix followed by at least one more character switches to base 16. A bare "0x" stays
    // base 10, where from_chars stops after the 0 and the leftover x makes it not a number.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::int64_t value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole text must be consumed: "12ab" parses 12 but leaves ab, so it is rejected instead
    // of read as 12.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        error = std::string(what) + " '" + std::string(text) + "' is not a number";
        return std::nullopt;
    }
    if (value < min || value > max) {
        error = std::string(what) + " " + std::string(text) + " is outside " + std::to_string(min) +
                ".." + std::to_string(max);
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view what, std::string_view text,
                                                       std::string& error) {
    std::vector<std::uint8_t> bytes;
    int high = -1;  // first digit of a pair, -1 between pairs
    bool clean = true;
    for (char c : text) {
        const bool separator = c == ' ' || c == ',' || c == ':';
        const int digit = hexDigit(c);
        // A separator is allowed only between pairs, so "1 2" fails while "12, 34" gives 0x12
        // 0x34. Leading, trailing or repeated separators are skipped.
        if ((separator && high >= 0) || (!separator && digit < 0)) {
            clean = false;
            break;
        }
        if (separator)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // A dangling first digit such as "123", or text with no digits at all such as "" or " , ", is
    // an error.
    if (!clean || high >= 0 || bytes.empty()) {
        error = std::string(what) + " '" + std::string(text) +
                "' is not a list of hex byte pairs such as \"12 34\"";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace dravensil
