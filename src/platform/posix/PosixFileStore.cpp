/*
 * Reads whole regular files into memory for FileStore callers, refusing any file larger than a
 * caller's cap, and supplies this POSIX store as the system's file store.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileStore.h"
#include "platform/posix/PosixFileStore.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil {

std::optional<std::vector<std::uint8_t>> PosixFileStore::readFile(const std::string& path,
                                                                  std::size_t maxBytes) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    struct stat st {};
    // Size and type are checked before anything is allocated, so a directory, a FIFO or a file
    // over maxBytes yields nullopt without reading.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > maxBytes)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // read may return fewer bytes than asked, so the loop keeps going until the buffer is full or
    // the file ends.
    while (done < bytes.size()) {
        ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;  // the file shrank while being read: keep what is there
        done += static_cast<std::size_t>(n);
    }
    // Trims the buffer when the file ended early, e.g. 100 bytes allocated but 60 read gives 60.
    bytes.resize(done);
    return bytes;
}

std::unique_ptr<FileStore> makeSystemFileStore() {
    return std::make_unique<PosixFileStore>();
}

}  // namespace dravensil
