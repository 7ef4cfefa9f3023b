#pragma once
// Command-line values of the table tool: numbers and hex byte strings, checked with messages
// that name the option.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravensil {

// A decimal or 0x-prefixed hexadecimal number within min..max; nullopt with error set otherwise.
std::optional<std::int64_t> parseNumber(std::string_view what, std::string_view text,
                                        std::int64_t min, std::int64_t max, std::string& error);

// Bytes given as hex digit pairs, optionally separated by blanks, commas or colons ("12 34",
// "1234", "12:34"); nullopt with error set when a digit is missing or wrong, or nothing is given.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view what, std::string_view text,
                                                       std::string& error);

}  // namespace dravensil
