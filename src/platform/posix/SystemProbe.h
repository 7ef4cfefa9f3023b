#pragma once
// What the set-up check asks the system about files, serial nodes, users and processes. Every
// call only looks: nothing is created, changed or kept open.
#include <sys/types.h>

#include <string>
#include <vector>

namespace dravensil {

// A path as this process sees it, links followed.
struct PathFacts {
    bool exists = false;      // stat succeeded
    bool symlink = false;     // the path itself is a symbolic link
    int error = 0;            // errno of the failed stat
    bool directory = false;   // a directory
    bool charDevice = false;  // a character device node
    bool readable = false;    // this process may read it
    bool writable = false;    // this process may write it
    uid_t owner = 0;
    gid_t group = 0;
    unsigned mode = 0;  // permission bits (07777)
};
PathFacts probePath(const std::string& path);

// The name of a user or group, or its number as text when it has none.
std::string userName(uid_t uid);
std::string groupName(gid_t gid);

// How the group stands to this process's user.
enum class GroupStanding {
    Member,        // the process has the group now
    NotYetActive,  // the user is listed in the group, but this login started before that
    NotMember,     // the user is not in the group
};
GroupStanding groupStanding(gid_t gid);

// A process that has a file open: its id and command name.
struct FileHolder {
    pid_t pid = 0;
    std::string command;
};
// The other processes that have the node open, as far as /proc shows them to this user.
std::vector<FileHolder> processesHolding(const std::string& node);

// What opening a serial node the way the driver does (read-write, no controlling terminal,
// without waiting for a carrier) tells, the node closed again at once.
enum class NodeOpen {
    Usable,       // opened, is a terminal and no other program holds its lock
    NotTerminal,  // opened, but is no terminal
    Held,         // another program has it exclusively (TIOCEXCL) or holds its lock (flock)
    Failed,       // the open failed otherwise; error says why
};
struct NodeOpenFacts {
    NodeOpen result = NodeOpen::Failed;
    int error = 0;  // errno of the failed open
};
NodeOpenFacts probeSerialOpen(const std::string& node);

}  // namespace dravensil
