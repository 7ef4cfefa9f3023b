/*
 * Edits the INI text that stands for the registry and writes it back. setIniValue splits the text
 * into lines, finds the section by a case-insensitive header match, and replaces or inserts one
 * key. updateRegistry reads the file, treating a missing one as empty, applies one setIniValue per
 * port plus ReportPath, and renames a temporary over the file.
 */
#include "RegistryFile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace fieldsim {
namespace {

// Compares byte by byte, ignoring case, so com3 matches COM3.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The section name when the line is a section header.
std::optional<std::string_view> sectionOf(std::string_view line) {
    line = trim(line);
    // Spaces inside the brackets are trimmed as well: "[ Ports ]" names Ports.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        return trim(line.substr(1, line.size() - 2));
    }
    return std::nullopt;
}

}  // namespace

std::string setIniValue(const std::string& text, const std::string& section,
                        const std::string& name, const std::string& value) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newlines and each line gets one back on output, so text without a final
    // newline gains one.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const std::string entry = name + "=" + value;
    // Only the first matching section header is used.
    const auto header = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        const auto found = sectionOf(line);
        return found && sameName(*found, section);
    });
    if (header == lines.end()) {
        // A blank line separates the new section from the text before it, unless one is already
        // there.
        if (!lines.empty() && !trim(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    } else {
        // After the last non-blank line of the section, unless the key is already there.
        std::size_t insertAt = static_cast<std::size_t>(header - lines.begin()) + 1;
        bool replaced = false;
        // Only the first matching key is replaced, rewritten in the caller's spelling: " com3 = x"
        // becomes "COM3=y". insertAt follows the last non-blank line, so after "b=2" and two blank
        // lines a new key lands right after "b=2".
        for (std::size_t i = insertAt; i < lines.size() && !sectionOf(lines[i]); ++i) {
            const std::string_view line = trim(lines[i]);
            const auto equals = line.find('=');
            if (equals != std::string_view::npos && sameName(trim(line.substr(0, equals)), name)) {
                lines[i] = entry;
                replaced = true;
                break;
            }
            if (!line.empty()) {
                insertAt = i + 1;
            }
        }
        if (!replaced) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        }
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

void updateRegistry(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& ports,
                    const std::string& reportPath) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
    }
    for (const auto& [name, link] : ports) {
        text = setIniValue(text, kPortsKey, name, link);
    }
    if (!reportPath.empty()) {
        text = setIniValue(text, kPathDefineKey, "ReportPath", reportPath);
    }
    // The temporary sits beside the file, keeping rename on one file system, and the pid gives
    // each process its own name.
    const std::string temporary = path + ".fieldsim-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // Flushing first makes a failed write show in the stream state before the check.
        if (!out) {
            std::remove(temporary.c_str());
            throw std::runtime_error("cannot write registry file " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot replace registry file " + path + ": " + reason);
    }
}

}  // namespace fieldsim
