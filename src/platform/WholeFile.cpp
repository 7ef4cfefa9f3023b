/*
 * Reads a whole file into a string with POSIX open and read, giving nullopt when the file cannot
 * be opened or read.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/IniParse.h"

namespace dravensil {

std::optional<std::string> readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not reported as failure.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // A zero-byte read is end of file; an empty file gives an empty string, not nullopt.
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

}  // namespace dravensil
