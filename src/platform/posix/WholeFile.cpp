#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/IniParse.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil {

// Reads straight into the string, sized from the file's length (plus one byte, so that the end
// of the file is seen without growing it) and grown if the file grows meanwhile. Port threads
// read files too, and their stacks stay small: no large buffer lives on the stack.
std::optional<std::string> readWholeFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    struct stat info {};
    const bool sized = ::fstat(file.get(), &info) == 0 && info.st_size > 0;
    std::string content(sized ? static_cast<std::size_t>(info.st_size) + 1 : 4096, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            content.resize(content.size() * 2);
        }
        const ssize_t got = ::read(file.get(), content.data() + used, content.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    content.resize(used);
    return content;
}

}  // namespace dravensil
