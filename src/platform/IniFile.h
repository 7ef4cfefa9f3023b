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
};

// IniStore on the file system.
// - Names: leading and trailing blanks of the section and key names given are ignored, as they
//   are in the file; the first section of a name and its first key of a name are the ones read
//   and written.
// - Reads: the value found, or else the default, is cut to maxLength bytes. A value enclosed in
//   one pair of double quotes is read without them; a value written that is itself so enclosed
//   is stored in a further pair, so that it reads back as written.
// - Lines: read with "\n" or "\r\n" endings; new lines take the ending of the file's first
//   line, "\n" in a new file.
// - Appending a new key to the last section of a file, or a new section to its end, is one
//   appended write: the process keeps an index of each file it writes (sections, keys of the
//   last section) checked against the file's device, inode, size and modification time, and
//   re-reads the file only when that changed. An append that stops short (a full disk) is
//   taken off the file again, so that it only ever holds whole lines. Replacing a key, or adding
//   one to an earlier section, rewrites the file into a temporary file of the same folder that then
//   replaces it, so a reader never sees a half-written file.
// - A write never creates a missing folder. A section name holding ']' or a line end, a key
//   name that is empty or holds '=' or a line end, and a value holding a line end are refused:
//   they could not be read back as written.
// - Every IniFiles object shares the same per-file locks and indexes, so any number of them in
//   one process may write the same file. Writers in other processes are noticed by the index
//   check but not locked out.
class IniFiles final : public IniStore {
public:
    std::string read(const std::string& path, std::string_view section, std::string_view key,
                     std::string_view defaultValue, std::size_t maxLength) override;
    bool write(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) override;
};

}  // namespace dravensil
