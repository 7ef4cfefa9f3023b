#pragma once
// The one INI parser shared by the INI store and the registry stand-in. A line is a section
// header ("[name]"), a key line ("key=value") or anything else (blank lines, comments, text
// before the first section). Lines end with "\n" or "\r\n"; names and values are trimmed, and a
// value enclosed in one pair of double quotes is taken without them, as the host's own profile
// reader does ("\"01 03\"" reads as "01 03").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravensil {

// One line of INI text.
struct IniLine {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;  // what the line holds
    std::size_t begin = 0;    // offset of the line's first byte
    std::size_t textEnd = 0;  // offset just past the line's text, before its line end
    std::size_t end = 0;      // offset just past the line end (textEnd at the end of the text)
    std::string_view name;    // section name or key name, trimmed
    std::string_view value;   // value of a key line, trimmed, without enclosing double quotes
};

// Walks the lines of an INI text in order.
class IniScanner {
public:
    explicit IniScanner(std::string_view text) : text_(text) {}
    // Fills line with the next line; false when the text is used up.
    bool next(IniLine& line);

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A value as the file must hold it to be read back as given: one that is itself enclosed in
// double quotes gets another pair, which the reader takes off again.
std::string quoteIniValue(std::string_view value);

// Section and key names compare ignoring the case of ASCII letters; the trail byte of a GBK
// double-byte character is compared exactly.
bool sameIniName(std::string_view a, std::string_view b);

// The value of key in the first section named section; nullopt when either is missing.
std::optional<std::string_view> findIniValue(std::string_view text, std::string_view section,
                                             std::string_view key);

// The whole content of a file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace dravensil
