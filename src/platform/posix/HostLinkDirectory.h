#pragma once
// The rules of the host-link directory: where it is and who may use it, which socket file a
// window title names, how a stale socket file is told from a live one and replaced, and the
// order of the windows (the stand-in for z-order).
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace dravensil::hostdir {

// KESTROVA_RUNTIME_DIR, else $XDG_RUNTIME_DIR/kestrova, else /tmp/kestrova-<uid>.
std::string defaultDirectory();

// Whether a title can name a socket file in the directory.
bool validTitle(std::string_view title);
// <dir>/<title encoded as a file name>.
std::string socketPath(const std::string& dir, std::string_view title);
// The socket address of a path; nullopt when the path is too long for one.
std::optional<sockaddr_un> socketAddress(const std::string& path);

// Empty when the directory may be used: a real directory of this user, closed to everyone else;
// else the reason, naming the directory.
std::string checkDirectory(const std::string& dir);
// Creates the directory (mode 0700) when it is missing, then checks it.
std::string prepareDirectory(const std::string& dir);

// A window's socket file, bound and listening.
struct BoundWindow {
    UniqueFd listener;  // non-blocking
    std::string path;
    dev_t device = 0;  // identity of the socket file, so that it is never
    ino_t inode = 0;   // mistaken for a successor's of the same title
};

// Binds and listens at the title's socket file in a prepared directory, replacing a stale socket
// file of the same title and stamping the file with the time of creation (its z-order); nullopt
// with the reason in error when a live window has the title or the file cannot be made.
std::optional<BoundWindow> bindWindow(const std::string& dir, std::string_view title, int backlog,
                                      std::string& error);
// Removes the window's socket file while it is still this window's.
void removeWindowFile(const std::string& dir, const std::string& path, dev_t device, ino_t inode);

// The titles of the socket files in the directory, oldest first (modification time to the
// nanosecond, then name); names this link would not have written are left out. Whether anyone
// listens at them is not checked. Empty when the directory may not be used.
std::vector<std::string> titlesInZOrder(const std::string& dir);

// The text of an errno value.
std::string errnoText(int error);

}  // namespace dravensil::hostdir
