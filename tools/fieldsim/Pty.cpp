/*
 * Creates pseudo-terminal pairs for simulated serial lines and publishes their line side under a
 * chosen name. openRawPty opens and unlocks the master, then opens the line side once, only to set
 * raw mode, before closing it. publishLink points a symbolic link at the line path.
 */
#include "Pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace fieldsim {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtyPair openRawPty() {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master) {
        throwErrno("posix_openpt");
    }
    // Both grantpt and unlockpt must succeed before the line side can be opened.
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        throwErrno("unlockpt");
    }
    std::array<char, 128> name{};
    if (::ptsname_r(master.get(), name.data(), name.size()) != 0) {
        throwErrno("ptsname");
    }
    // Line settings stay with the terminal after its last close, so raw mode set once holds
    // for every program that opens the line later.
    UniqueFd line(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line) {
        throwErrno(std::string("open ") + name.data());
    }
    termios settings{};
    if (::tcgetattr(line.get(), &settings) != 0) {
        throwErrno("tcgetattr");
    }
    ::cfmakeraw(&settings);
    // CLOCAL ignores modem control lines and CREAD enables receiving, so the line reads without a
    // carrier.
    settings.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(line.get(), TCSANOW, &settings) != 0) {
        throwErrno("tcsetattr");
    }
    // The name is copied into the string, and the line side closes as line leaves scope.
    return PtyPair{std::move(master), name.data()};
}

void publishLink(const std::string& target, const std::string& link) {
    struct stat info {};
    // lstat rather than stat, so a dangling link is still seen as a link and replaced.
    if (::lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            throw std::runtime_error(link + " exists and is not a symbolic link; not replacing it");
        }
        if (::unlink(link.c_str()) != 0) {
            throwErrno("remove old link " + link);
        }
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        throwErrno("link " + link + " -> " + target);
    }
}

}  // namespace fieldsim
