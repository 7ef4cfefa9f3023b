/*
 * Parses INI text line by line without copying it: IniScanner yields each line's offsets, and
 * string_views for the trimmed name and value, all pointing into the scanned text. findIniValue
 * drives the scanner to look up one key. sameIniName supplies the case rule used for both section
 * and key names. quoteIniValue is the write-side counterpart of the scanner's quote stripping.
 */
#include "platform/IniParse.h"

#include "platform/TextCodec.h"

namespace dravensil {
namespace {

bool enclosedInQuotes(std::string_view value) {
    return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

}  // namespace

bool IniScanner::next(IniLine& line) {
    if (pos_ >= text_.size()) {
        return false;
    }
    // Resetting the line keeps a name or value from the previous line out of an Other line.
    line = IniLine{};
    line.begin = pos_;
    const std::size_t newline = text_.find('\n', pos_);
    line.end = newline == std::string_view::npos ? text_.size() : newline + 1;
    line.textEnd = newline == std::string_view::npos ? text_.size() : newline;
    if (line.textEnd > line.begin && text_[line.textEnd - 1] == '\r') {
        --line.textEnd;
    }
    pos_ = line.end;

    const std::string_view text = trimBlanks(text_.substr(line.begin, line.textEnd - line.begin));
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        line.kind = IniLine::Kind::Section;
        // Without a ']', the rest of the line is taken as the name, so "[ Port" reads as "Port".
        line.name =
            trimBlanks(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
        return true;
    }
    // Only the first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos) {
        line.kind = IniLine::Kind::Key;
        line.name = trimBlanks(text.substr(0, equals));
        line.value = trimBlanks(text.substr(equals + 1));
        if (enclosedInQuotes(line.value)) {
            line.value = line.value.substr(1, line.value.size() - 2);
        }
    }
    return true;
}

std::string quoteIniValue(std::string_view value) {
    if (!enclosedInQuotes(value)) {
        return std::string(value);
    }
    // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on a literal + string chain.
    std::string quoted;
    quoted.reserve(value.size() + 2);
    // For example, "\"x\"" is written as "\"\"x\"\""; the scanner removes one pair and reads
    // "\"x\"".
    quoted.append(1, '"').append(value).append(1, '"');
    return quoted;
}

bool sameIniName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        // A lead byte is compared together with its trail byte, both exactly. This keeps a trail
        // byte such as 'a' from matching 'A'. Since both names have the same size, a[i + 1] and
        // b[i + 1] exist whenever i + 1 < size.
        if (x >= 0x81 && x <= 0xFE) {
            // a double-byte character: both bytes must match exactly
            if (x != y || (i + 1 < a.size() && a[i + 1] != b[i + 1])) {
                return false;
            }
            ++i;
            continue;
        }
        // Only ASCII lowercase letters are folded; every other byte must match exactly.
        const auto upperX = static_cast<unsigned char>(x >= 'a' && x <= 'z' ? x - 32 : x);
        const auto upperY = static_cast<unsigned char>(y >= 'a' && y <= 'z' ? y - 32 : y);
        if (upperX != upperY) {
            return false;
        }
    }
    return true;
}

std::optional<std::string_view> findIniValue(std::string_view text, std::string_view section,
                                             std::string_view key) {
    IniScanner scanner(text);
    IniLine line;
    bool inSection = false;
    bool sectionSeen = false;
    // Keys before the first section header never match, because inSection starts false. Within the
    // section, the first matching key wins, and the returned view points into text.
    while (scanner.next(line)) {
        if (line.kind == IniLine::Kind::Section) {
            if (sectionSeen) {
                break;  // only the first section of that name counts
            }
            inSection = sameIniName(line.name, section);
            sectionSeen = inSection;
        } else if (inSection && line.kind == IniLine::Kind::Key && sameIniName(line.name, key)) {
            return line.value;
        }
    }
    return std::nullopt;
}

}  // namespace dravensil
