/*
 * Answers the set-up check with system calls that only look. stat and access describe a path, and
 * the reentrant user and group databases give names and membership. A scan of /proc/<pid>/fd links
 * finds the processes that hold a node, and a trial open plus a non-blocking flock tests a serial
 * node. isNumber filters /proc entries, DirHandle closes directories on every return, and
 * userEntry and groupEntry fill a caller-owned buffer that must outlive the entry they return.
 */
#include "platform/posix/SystemProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/posix/UniqueFd.h"

namespace dravensil {
namespace {

// Buffer size for the reentrant user and group database calls.
constexpr std::size_t kDatabaseBuffer = 16384;

// An empty text is no number; only ASCII digits count, with no sign.
bool isNumber(const char* text) {
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Whether the open file behind a /proc fd link is the node: the same file, or the same device.
bool sameNode(const struct stat& node, const std::string& fdLink) {
    // stat follows the fd link to the open file. For character devices the device numbers
    // (st_rdev) are compared, so another node for the same device matches; otherwise the device
    // and inode must match. A failed stat, for example when the process has exited, gives false.
    struct stat open {};
    if (::stat(fdLink.c_str(), &open) != 0)
        return false;
    if (S_ISCHR(node.st_mode) && S_ISCHR(open.st_mode))
        return node.st_rdev == open.st_rdev;
    return node.st_dev == open.st_dev && node.st_ino == open.st_ino;
}

bool processHolds(const std::string& pidDir, const struct stat& node) {
    const std::string fdDir = pidDir + "/fd";
    // The fd directory of another user's process, or of one that has exited, usually cannot be
    // opened; that process then counts as not holding.
    const DirHandle fds(::opendir(fdDir.c_str()));
    if (!fds)
        return false;
    while (const dirent* entry = ::readdir(fds.get())) {
        // Skips "." and "..".
        if (isNumber(entry->d_name) && sameNode(node, fdDir + "/" + entry->d_name))
            return true;
    }
    return false;
}

}  // namespace

PathFacts probePath(const std::string& path) {
    PathFacts facts;
    struct stat st {};
    // lstat checks the link itself, because stat below follows it. A dangling link gives symlink
    // true, exists false and error ENOENT.
    facts.symlink = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (::stat(path.c_str(), &st) != 0) {
        facts.error = errno;
        return facts;
    }
    facts.exists = true;
    facts.directory = S_ISDIR(st.st_mode);
    facts.charDevice = S_ISCHR(st.st_mode);
    // access checks with the real, not the effective, user and group IDs.
    facts.readable = ::access(path.c_str(), R_OK) == 0;
    facts.writable = ::access(path.c_str(), W_OK) == 0;
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    // Keeps the permission bits plus setuid, setgid and sticky, dropping the file type.
    facts.mode = static_cast<unsigned>(st.st_mode & 07777);
    return facts;
}

namespace {

// The user database entry of uid, its texts kept in buffer; nullptr when there is none.
const passwd* userEntry(uid_t uid, passwd& entry, std::string& buffer) {
    passwd* found = nullptr;
    buffer.assign(kDatabaseBuffer, '\0');
    // With the fixed buffer, an entry too large to fit makes the call fail (ERANGE), and nullptr
    // is returned as for a missing entry.
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 ? found : nullptr;
}

// The group database entry of gid, its texts kept in buffer; nullptr when there is none.
const group* groupEntry(gid_t gid, group& entry, std::string& buffer) {
    group* found = nullptr;
    buffer.assign(kDatabaseBuffer, '\0');
    return ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 ? found : nullptr;
}

}  // namespace

std::string userName(uid_t uid) {
    passwd entry{};
    std::string buffer;
    const passwd* found = userEntry(uid, entry, buffer);
    // With no entry, uid 1001 gives "1001".
    return found != nullptr ? found->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    group entry{};
    std::string buffer;
    const group* found = groupEntry(gid, entry, buffer);
    return found != nullptr ? found->gr_name : std::to_string(gid);
}

GroupStanding groupStanding(gid_t gid) {
    // Checks in this order: effective group, then the supplementary list, then the databases.
    if (::getegid() == gid)
        return GroupStanding::Member;
    // A count of 0 or -1 skips the list.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        // Loops over got, not count; a negative got runs no iteration.
        for (int i = 0; i < got; ++i)
            if (groups[static_cast<std::size_t>(i)] == gid)
                return GroupStanding::Member;
    }
    // Listed in the databases but not in this process: a login from before the change.
    passwd account{};
    std::string accountBuffer;
    const passwd* user = userEntry(::geteuid(), account, accountBuffer);
    // No user entry to compare against: NotMember.
    if (user == nullptr)
        return GroupStanding::NotMember;
    // The group is the user's primary group in the database, but this process does not have it.
    if (user->pw_gid == gid)
        return GroupStanding::NotYetActive;
    group entry{};
    std::string buffer;
    if (const group* found = groupEntry(gid, entry, buffer)) {
        // gr_mem is a null-terminated list of user names.
        for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
            if (std::strcmp(*member, user->pw_name) == 0)
                return GroupStanding::NotYetActive;
    }
    return GroupStanding::NotMember;
}

std::vector<FileHolder> processesHolding(const std::string& node) {
    std::vector<FileHolder> holders;
    struct stat target {};
    // When the node cannot be stat'ed or /proc cannot be opened, the result is an empty list.
    if (::stat(node.c_str(), &target) != 0)
        return holders;
    const DirHandle proc(::opendir("/proc"));
    if (!proc)
        return holders;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isNumber(entry->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
        const std::string pidDir = std::string("/proc/") + entry->d_name;
        // This process is skipped, so the checker's own descriptors never count.
        if (pid == self || !processHolds(pidDir, target))
            continue;
        FileHolder holder;
        holder.pid = pid;
        std::ifstream comm(pidDir + "/comm");
        // If comm cannot be read, command stays empty.
        std::getline(comm, holder.command);
        holders.push_back(std::move(holder));
    }
    return holders;
}

NodeOpenFacts probeSerialOpen(const std::string& node) {
    NodeOpenFacts facts;
    // O_NONBLOCK keeps the open from waiting for a carrier. UniqueFd closes the node on every
    // return.
    const UniqueFd file(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.get();
    if (!file) {
        facts.error = errno;
        // EBUSY is what an exclusive (TIOCEXCL) terminal gives.
        facts.result = errno == EBUSY ? NodeOpen::Held : NodeOpen::Failed;
        return facts;
    }
    if (::isatty(fd) == 0) {
        facts.result = NodeOpen::NotTerminal;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        facts.error = errno;
        facts.result = errno == EWOULDBLOCK ? NodeOpen::Held : NodeOpen::Failed;
    } else {
        ::flock(fd, LOCK_UN);
        facts.result = NodeOpen::Usable;
    }
    return facts;
}

}  // namespace dravensil
