#pragma once
// Whole-file reads of the driver's configuration files (self-defined type files).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravensil {

// Thread safety: any thread.
class FileStore {
public:
    virtual ~FileStore() = default;
    // The file's bytes; nullopt when it is missing, cannot be read, or is larger than maxBytes
    // (a larger file is never read into memory).
    virtual std::optional<std::vector<std::uint8_t>> readFile(const std::string& path,
                                                              std::size_t maxBytes) = 0;
};

// The operating system's file reads (PosixFileStore on POSIX systems, Win32FileStore on
// Windows).
std::unique_ptr<FileStore> makeSystemFileStore();

}  // namespace dravensil
