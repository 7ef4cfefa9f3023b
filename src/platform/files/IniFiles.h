#pragma once
// The host's INI files on the file system, on the file primitives of the system the program runs
// on (IniFileAccess.h).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace dravensil {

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
//   re-reads the file only when that changed; prepareWrite builds the index ahead of the first
//   write. An append that stops short (a full disk) is taken off the file again, so that it only
//   ever holds whole lines. Replacing a key, or adding one to an earlier section, rewrites the
//   file into a temporary file of the same folder that then replaces it, so a reader never sees
//   a half-written file.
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
    // Indexes an existing file that has no valid index yet: a file of 600 000 lines takes
    // tens of milliseconds, paid here instead of in the next write.
    void prepareWrite(const std::string& path) override;
};

}  // namespace dravensil
