#pragma once
// INI files with the profile semantics the host's tools share: section and key names compared
// case-insensitively, values trimmed, file created on the first write, an existing key replaced
// in place, a new key appended to the end of its section. Texts are bytes (GBK).
#include <cstddef>
#include <string>
#include <string_view>

namespace dravensil {

// Thread safety: implementations must allow calls from any thread, including concurrent writes
// to the same file.
class IniStore {
public:
    virtual ~IniStore() = default;
    // The value of key in section, trimmed, without one pair of enclosing double quotes and cut
    // to at most maxLength bytes; defaultValue when the file, section or key is missing.
    virtual std::string read(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             std::size_t maxLength) = 0;
    // Writes key=value into section; false when the file cannot be written.
    virtual bool write(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value) = 0;
    // Does now, for an existing file, what the next write into it would otherwise do first
    // (a store that indexes its files reads the file), so that the write itself is quick.
    // Creates and changes nothing; a store that keeps nothing per file does nothing.
    virtual void prepareWrite(const std::string& /*path*/) {}
};

}  // namespace dravensil
