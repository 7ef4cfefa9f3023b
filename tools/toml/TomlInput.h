#pragma once
// Reading the TOML files the tools take (device lists, self-defined type descriptions, fieldsim
// configurations). The TOML library needs memory in proportion to a file's size and stack in
// proportion to how deeply its keys and values nest, so a file is measured before it is parsed:
// one larger than kMaxTomlBytes, a key of more than kMaxTomlKeyParts dotted parts, or arrays and
// inline tables nested deeper than kMaxTomlNesting are refused with a message naming the file.
#include <toml++/toml.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravensil {

inline constexpr std::size_t kMaxTomlBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxTomlKeyParts = 32;
inline constexpr std::size_t kMaxTomlNesting = 32;

// The file's text; nullopt with error "PATH: why" when it cannot be read or is too large.
std::optional<std::string> readTomlText(const std::string& path, std::string& error);

// The parsed text; nullopt with error "PATH:LINE: why" when it exceeds the limits or is not TOML.
std::optional<toml::table> parseTomlText(std::string_view text, const std::string& path,
                                         std::string& error);

// readTomlText, then parseTomlText.
std::optional<toml::table> loadTomlFile(const std::string& path, std::string& error);

}  // namespace dravensil
