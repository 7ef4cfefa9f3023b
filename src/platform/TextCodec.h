#pragma once
// Text handling shared by every layer: texts exchanged with the host are GBK bytes; the Qt window
// and the integrators' files are UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravensil {

// GBK bytes to UTF-8; nullopt when the bytes are not valid GBK.
std::optional<std::string> gbkToUtf8(std::string_view gbk);
// GBK bytes to UTF-8, each invalid byte shown as U+FFFD (for display only).
std::string gbkToUtf8Lossy(std::string_view gbk);
// UTF-8 to GBK; nullopt when a character has no GBK form.
std::optional<std::string> utf8ToGbk(std::string_view utf8);

// Upper-cases ASCII letters of a GBK text; the two bytes of a double-byte character
// (lead 0x81..0xFE) are copied unchanged, even a trail byte in 0x61..0x7A.
std::string upperGbk(std::string_view gbk);
// The same, in place (no allocation once text has the room).
void upperGbkInPlace(std::string& text);

// Removes leading and trailing blanks, tabs, CR and LF.
std::string_view trimBlanks(std::string_view text);

// The platform's text-to-integer conversion: leading white space skipped, an optional sign,
// decimal digits up to the first other character; no digits give 0. Wraps like a 32-bit int.
std::int32_t textToInt(std::string_view text);

}  // namespace dravensil
