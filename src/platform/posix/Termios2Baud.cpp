#include "platform/posix/Termios2Baud.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace dravensil {

bool setArbitraryBaud(int fd, std::uint32_t baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    // Output speed from c_ospeed; a zero input-speed field makes the input speed follow it.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
    settings.c_cflag |= BOTHER;
    settings.c_ospeed = baud;
    settings.c_ispeed = baud;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

std::optional<std::uint32_t> readArbitraryBaud(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return std::nullopt;
    }
    return settings.c_ospeed;
}

}  // namespace dravensil
