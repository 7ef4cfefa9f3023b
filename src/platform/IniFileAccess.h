#pragma once
// The file operations of the INI store, one realisation per operating system: a file opened for
// reading and appending, its identity, and the replacement of its whole content at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravensil {

// What tells that a file is still the one an index was made from.
struct FileIdentity {
    std::uint64_t device = 0;     // file system (volume) of the file
    std::uint64_t file = 0;       // the file itself (a rewrite by rename gives a new one)
    std::uint64_t size = 0;       // bytes in the file
    std::int64_t modifiedNs = 0;  // last modification, nanoseconds on the system's scale
    bool operator==(const FileIdentity&) const = default;
};

// A file opened for reading and appending, created when missing unless told otherwise (a missing
// folder is never created). Used under the INI store's per-file lock.
class UpdateFile {
public:
    enum class IfMissing { Create, Fail };
    explicit UpdateFile(std::string path, IfMissing ifMissing = IfMissing::Create);
    ~UpdateFile();
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;

    bool isOpen() const;
    // The identity of the open file; nullopt when it cannot be read.
    std::optional<FileIdentity> identity() const;
    // size bytes from offset on (fewer when the file ends sooner); nullopt on a read failure.
    std::optional<std::string> readRange(std::uint64_t offset, std::uint64_t size) const;
    // Appends bytes at the end of the file.
    bool append(std::string_view bytes);
    // Replaces the file at the path by one holding text, written to a temporary file of the same
    // folder (with the old file's permissions) that then takes its name, so a reader never sees
    // a half-written file. The new file's identity; nullopt (old file kept) on failure. The
    // object serves no further calls afterwards.
    std::optional<FileIdentity> replaceWith(std::string_view text);

private:
    std::string path_;
    std::intptr_t handle_;  // file descriptor or HANDLE
};

}  // namespace dravensil
