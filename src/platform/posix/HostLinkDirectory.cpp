/*
 * Keeps a per-user directory of Unix seqpacket sockets, one file per window title. Callers prepare
 * or check the directory first. bindWindow then creates the title's socket, replacing an existing
 * file only after a connect probe finds nobody listening, and records the file's device and inode
 * so that removeWindowFile deletes only that same file. Binding and removal both hold an exclusive
 * flock on the directory, which other processes also see. titlesInZOrder orders the socket files
 * by the modification time that bindWindow stamps.
 */
#include "platform/posix/HostLinkDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <tuple>

#include "platform/HostLinkWire.h"

namespace dravensil::hostdir {
namespace {

namespace wire = hostwire;

// Holds the directory's advisory lock while a socket file is replaced or removed, so that two
// processes binding the same title cannot remove each other's fresh socket.
class DirectoryLock {
public:
    // Waits until the lock is held, retrying on EINTR; the lock ends when fd_ is closed at the end
    // of the owner's scope.
    explicit DirectoryLock(const std::string& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_) {
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    UniqueFd fd_;
};

// Stamps the socket file with the fine-grained clock: the file system's own timestamps are
// coarse, and creation order must survive endpoints made within the same tick.
void stampCreationTime(const std::string& path) {
    // The first entry, the access time, is left as it is by UTIME_OMIT; the second, the
    // modification time, gets the real-time clock to the nanosecond.
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Outcome of probing a socket file that is in the way of a bind.
enum class Occupant { Live, Stale, Unknown };

Occupant probe(const sockaddr_un& address) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return Occupant::Unknown;
    }
    // Success or EAGAIN is taken as a listener being present; ECONNREFUSED means the file has no
    // listener left; any other error leaves the case undecided.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN) {
        return Occupant::Live;
    }
    return errno == ECONNREFUSED ? Occupant::Stale : Occupant::Unknown;
}

}  // namespace

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

std::string defaultDirectory() {
    if (const char* explicitDir = std::getenv("KESTROVA_RUNTIME_DIR");
        explicitDir != nullptr && *explicitDir != '\0') {
        return explicitDir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/kestrova";
    }
    // The last fallback is keyed by the effective uid, so different users get different paths.
    return "/tmp/kestrova-" + std::to_string(::geteuid());
}

bool validTitle(std::string_view title) {
    return !title.empty() && title != "." && title != ".." &&
           title.find('\0') == std::string_view::npos;
}

std::string socketPath(const std::string& dir, std::string_view title) {
    return dir + "/" + wire::encodeTitle(title);
}

std::optional<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path of exactly sizeof(sun_path) bytes is
    // refused; the memcpy copies that NUL as well.
    if (path.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::string checkDirectory(const std::string& dir) {
    struct stat st {};
    // lstat rather than stat, so a symlink at the directory path fails the directory test instead
    // of being followed.
    if (::lstat(dir.c_str(), &st) != 0) {
        return "host-link directory " + dir + ": " + errnoText(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return "host-link directory " + dir + " is not a directory";
    }
    if (st.st_uid != ::geteuid()) {
        return "host-link directory " + dir + " belongs to another user (uid " +
               std::to_string(st.st_uid) + ")";
    }
    // Any group or other permission bit fails the check; a shared directory would be reported as,
    // for example, mode 0755.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "host-link directory " + dir + " is open to group or others (mode " + mode +
               "); it must be 0700";
    }
    return {};
}

std::string prepareDirectory(const std::string& dir) {
    // The chmod sets exactly 0700 whatever umask mkdir applied; an existing directory is left as
    // it is and must pass checkDirectory.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return "cannot create host-link directory " + dir + ": " + errnoText(errno);
    }
    return checkDirectory(dir);
}

std::optional<BoundWindow> bindWindow(const std::string& dir, std::string_view title, int backlog,
                                      std::string& error) {
    const std::string name(title);
    BoundWindow window;
    window.path = socketPath(dir, title);
    const std::string& path = window.path;
    const auto address = socketAddress(path);
    if (!address) {
        error = "window title too long for a socket path: " + path;
        return std::nullopt;
    }
    // Taken before the socket is made and held to the end, so probing, unlinking and rebinding a
    // stale file cannot interleave with another process doing the same.
    DirectoryLock lock(dir);
    window.listener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!window.listener) {
        error = "cannot create a socket for window \"" + name + "\": " + errnoText(errno);
        return std::nullopt;
    }
    const int listener = window.listener.get();
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    if (::bind(listener, raw, sizeof *address) != 0) {
        if (errno != EADDRINUSE) {
            error = "cannot bind " + path + ": " + errnoText(errno);
            return std::nullopt;
        }
        struct stat st {};
        // A path holding anything other than a socket is never unlinked.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket; not replacing it";
            return std::nullopt;
        }
        switch (probe(*address)) {
            case Occupant::Live:
                error = "a window titled \"" + name + "\" is already open (" + path + ")";
                return std::nullopt;
            case Occupant::Unknown:
                error = "cannot tell whether " + path + " is in use: " + errnoText(errno);
                return std::nullopt;
            case Occupant::Stale:
                break;
        }
        // ENOENT is accepted because the file may already be gone; the second bind then claims the
        // address.
        if ((::unlink(path.c_str()) != 0 && errno != ENOENT) ||
            ::bind(listener, raw, sizeof *address) != 0) {
            error = "cannot replace stale socket " + path + ": " + errnoText(errno);
            return std::nullopt;
        }
    }
    stampCreationTime(path);
    struct stat st {};
    // The identity is read while the directory lock is held; if listen fails, the freshly bound
    // file is unlinked so that no dead socket file is left behind.
    if (::lstat(path.c_str(), &st) != 0 || ::listen(listener, backlog) != 0) {
        error = "cannot listen on " + path + ": " + errnoText(errno);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    window.device = st.st_dev;
    window.inode = st.st_ino;
    return window;
}

void removeWindowFile(const std::string& dir, const std::string& path, dev_t device, ino_t inode) {
    DirectoryLock lock(dir);
    struct stat st {};
    // A file at the same path with another device or inode belongs to a later window of the same
    // title and is left in place.
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
        ::unlink(path.c_str());
    }
}

std::vector<std::string> titlesInZOrder(const std::string& dir) {
    std::vector<std::string> titles;
    if (!checkDirectory(dir).empty()) {
        return titles;
    }
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        return titles;
    }
    struct Entry {
        timespec modified;
        std::string name;
    };
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(listing)) {
        struct stat st {};
        // fstatat on the directory descriptor with AT_SYMLINK_NOFOLLOW keeps only actual socket
        // files; '.', '..' and every other kind of entry drop out here.
        if (::fstatat(::dirfd(listing), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(st.st_mode)) {
            entries.push_back({st.st_mtim, item->d_name});
        }
    }
    ::closedir(listing);
    // When timestamps are equal, the name decides, so the order is deterministic.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.name) <
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.name);
    });
    for (const Entry& entry : entries) {
        std::string title = wire::decodeTitle(entry.name);
        // Only names that come back unchanged after decoding and re-encoding are kept, so a file
        // whose name encodeTitle would not produce is skipped.
        if (wire::encodeTitle(title) == entry.name) {
            titles.push_back(std::move(title));
        }
    }
    return titles;
}

}  // namespace dravensil::hostdir
