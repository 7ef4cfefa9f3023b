#pragma once
// Conversions between the driver's byte texts and the UTF-16 texts of the Unicode Win32 calls.
// Texts exchanged with the host are GBK (code page 936), whatever the system's ANSI code page.
#include <optional>
#include <string>
#include <string_view>

namespace dravensil::win32 {

inline constexpr unsigned kGbkCodePage = 936;

// Bytes of the code page to UTF-16; nullopt when they are not valid in it.
std::optional<std::wstring> toWide(std::string_view bytes, unsigned codePage);
// UTF-16 to bytes of the code page; nullopt when a character has no form in it.
std::optional<std::string> fromWide(std::wstring_view text, unsigned codePage);

// A GBK file name as the Unicode calls take it; invalid bytes become U+FFFD (no such file).
std::wstring widePath(std::string_view gbk);
// A UTF-8 text (window titles, property names) as UTF-16, invalid bytes as U+FFFD.
std::wstring wideUtf8(std::string_view utf8);
// UTF-16 as UTF-8, unpaired surrogates as U+FFFD.
std::string utf8Of(std::wstring_view text);

}  // namespace dravensil::win32
