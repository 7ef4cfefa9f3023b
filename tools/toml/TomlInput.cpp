#include "TomlInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace dravensil {
namespace {

std::string errnoText() {
    return std::strerror(errno);
}

std::string tooLarge(const std::string& path) {
    return path + ": larger than " + std::to_string(kMaxTomlBytes / (1024 * 1024)) +
           " MiB; refused";
}

// Walks a TOML text outside its strings and comments, counting the open arrays and inline
// tables and the dots of the key (or value) being read. A dot run ends at '=', ',', a bracket,
// a brace or a line end, so a float or a time of day counts one dot.
class ShapeScan {
public:
    explicit ShapeScan(std::string_view text) : text_(text) {}

    // Empty when the text keeps within the limits, else "LINE: why".
    std::string run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"' || c == '\'') {
                skipString(c);
                continue;
            }
            ++pos_;
            switch (c) {
                case '\n':
                    ++line_;
                    dots_ = 0;
                    break;
                case '#':
                    skipComment();
                    break;
                case '[':
                case '{':
                    dots_ = 0;
                    if (++depth_ > kMaxTomlNesting)
                        return at("arrays or tables nested deeper than " +
                                  std::to_string(kMaxTomlNesting));
                    break;
                case ']':
                case '}':
                    dots_ = 0;
                    if (depth_ > 0)
                        --depth_;
                    break;
                case '=':
                case ',':
                    dots_ = 0;
                    break;
                case '.':
                    if (++dots_ >= kMaxTomlKeyParts)
                        return at("a key of more than " + std::to_string(kMaxTomlKeyParts) +
                                  " dotted parts");
                    break;
                default:
                    break;
            }
        }
        return {};
    }

private:
    std::string at(const std::string& why) const { return std::to_string(line_) + ": " + why; }

    void skipComment() {
        while (pos_ < text_.size() && text_[pos_] != '\n')
            ++pos_;
    }

    // Skips a string starting at pos_: basic ("...") and literal ('...') ones end at their
    // quote or at the line end; multi-line ones ("""...""", '''...''') at their closing triple.
    void skipString(char quote) {
        const bool basic = quote == '"';
        const bool multiLine = text_.substr(pos_, 3) == std::string(3, quote);
        pos_ += multiLine ? 3 : 1;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (basic && c == '\\') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
                    ++line_;
                pos_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!multiLine)
                    return;
                ++line_;
            }
            if (c == quote && !multiLine) {
                ++pos_;
                return;
            }
            if (c == quote) {
                // A closing triple may follow up to two quotes that belong to the text.
                std::size_t run = 0;
                while (pos_ + run < text_.size() && text_[pos_ + run] == quote)
                    ++run;
                pos_ += run >= 3 ? std::min<std::size_t>(run, 5) : run;
                if (run >= 3)
                    return;
                continue;
            }
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t depth_ = 0;  // open arrays and inline tables (a table header counts while read)
    std::size_t dots_ = 0;   // dots since the last separator
};

}  // namespace

std::optional<std::string> readTomlText(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot read the file (" + errnoText() + ")";
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        const auto got = static_cast<std::size_t>(file.gcount());
        if (text.size() + got > kMaxTomlBytes) {
            error = tooLarge(path);
            return std::nullopt;
        }
        text.append(chunk, got);
    }
    if (file.bad()) {
        error = path + ": cannot read the file (" + errnoText() + ")";
        return std::nullopt;
    }
    return text;
}

std::optional<toml::table> parseTomlText(std::string_view text, const std::string& path,
                                         std::string& error) {
    if (text.size() > kMaxTomlBytes) {
        error = tooLarge(path);
        return std::nullopt;
    }
    if (const std::string why = ShapeScan(text).run(); !why.empty()) {
        error = path + ":" + why;
        return std::nullopt;
    }
    try {
        return toml::parse(text, path);
    } catch (const toml::parse_error& failure) {
        error = path + ":" + std::to_string(failure.source().begin.line) + ": " +
                std::string(failure.description());
        return std::nullopt;
    }
}

std::optional<toml::table> loadTomlFile(const std::string& path, std::string& error) {
    const std::optional<std::string> text = readTomlText(path, error);
    if (!text)
        return std::nullopt;
    return parseTomlText(*text, path, error);
}

}  // namespace dravensil
