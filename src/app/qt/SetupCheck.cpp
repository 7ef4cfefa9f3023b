/*
 * Checks what a driver start needs and prints one line per item: ✓ when it passes, ✗ with a fix
 * when it fails, and ! with a fix for a device setting that can never work. The items are checked
 * in order: the registry file and ReportPath, the folders under it, the device table and its
 * enabled devices grouped by port, each port's node, the host-link folder, the two named mutexes,
 * the host's windows, and standby. CheckList counts failures and warnings, and RunSetupCheck
 * returns 1 only when some item failed.
 */
#include "app/qt/SetupCheck.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/LeadershipWatch.h"
#include "app/PortTable.h"
#include "app/Tolvane.h"
#include "devtable/DevTableSchema.h"
#include "devtable/LeadershipChoice.h"
#include "devtable/SqliteTableFactory.h"
#include "devtable/TableLocation.h"
#include "devtable/UnworkableValues.h"
#include "devtable/WaitDbMutex.h"
#include "link/HostWindows.h"
#include "link/Traffic.h"
#include "platform/HostLink.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/TableLocation.h"
#include "platform/TextCodec.h"
#include "platform/files/IniRegistry.h"
#include "platform/posix/PosixNamedMutex.h"
#include "platform/posix/PosixSerialOpener.h"
#include "platform/posix/SystemProbe.h"
#include "platform/posix/UnixHostLink.h"
#include "reads/EventRead.h"

namespace dravensil {
namespace {

// The registry section whose COMn entries name each port's node. checkPort reads it only to word
// the fix.
constexpr std::string_view kPortsKey = "HKEY_LOCAL_MACHINE\\Software\\Ports";

// The lines of the check and whether any item failed.
class CheckList {
public:
    // out is only written to, never closed.
    explicit CheckList(std::FILE* out) : out_(out) {}

    void pass(const std::string& text) { std::fprintf(out_, "✓ %s\n", text.c_str()); }
    void fail(const std::string& text, const std::string& fix) {
        std::fprintf(out_, "✗ %s\n    fix: %s\n", text.c_str(), fix.c_str());
        ++failures_;
    }
    // Something the driver starts with but that can never work.
    void warn(const std::string& text, const std::string& fix) {
        // Warnings are counted apart from failures and do not change the exit status.
        std::fprintf(out_, "! %s\n    fix: %s\n", text.c_str(), fix.c_str());
        ++warnings_;
    }
    int warnings() const { return warnings_; }
    int failures() const { return failures_; }

private:
    std::FILE* out_;
    int failures_ = 0;
    int warnings_ = 0;
};

// The effective user's name, used in messages and in the chown commands of fixes.
std::string me() {
    return userName(::geteuid());
}

std::string modeText(unsigned mode) {
    char text[16];
    // Keeps the permission and special bits as four octal digits; for example, mode 040755 gives
    // "0755".
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

std::string ownership(const PathFacts& facts) {
    return "owner " + userName(facts.owner) + ", group " + groupName(facts.group) + ", mode " +
           modeText(facts.mode);
}

std::string fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // Returns " (NAME)" when the variable is set and not empty, so a message shows that its path
    // came from there; otherwise returns "".
    return value != nullptr && *value != '\0' ? std::string(" (") + name + ")" : std::string();
}

// A word of a command line as the shell reads it back: quoted when it holds anything but plain
// path characters.
std::string shellWord(const std::string& word) {
    // An empty word is not plain and becomes ''. A single quote inside is written as '\'' so that
    // the quoting closes, escapes it and reopens: it's becomes 'it'\''s'.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./:@%+=,-") == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The registry file and its ReportPath; the report folder when ReportPath names one (with the
// missing slash added, so that the folders are checked where they will be once it is fixed).
std::optional<std::string> checkRegistry(CheckList& list, Registry& registry,
                                         const std::string& path) {
    const PathFacts facts = probePath(path);
    const std::string named = "registry file " + path + fromEnvironment("ULMAR_REGISTRY");
    if (!facts.exists) {
        list.fail(named + ": " + std::strerror(facts.error),
                  "create it with the host's ReportPath (an example comes with the package: "
                  "/usr/share/doc/dravensil/examples/registry.ini), or point ULMAR_REGISTRY at "
                  "the host's file");
        return std::nullopt;
    }
    // A directory path exists but cannot serve as the file, so it fails like an unreadable one.
    if (facts.directory || !facts.readable) {
        list.fail(named + (facts.directory ? " is a directory" : " is not readable for " + me()) +
                      " (" + ownership(facts) + ")",
                  "let " + me() + " read the file, e.g. sudo chmod 644 " + path);
        return std::nullopt;
    }
    list.pass(named);

    const std::string section = "[" + std::string(kReportPathKey) + "]";
    std::optional<std::string> value = registry.readString(kReportPathKey, kReportPathValue);
    // An empty value counts as not set.
    if (!value || value->empty()) {
        list.fail(
            "ReportPath is not set in " + path,
            "add ReportPath=/srv/kestrova/report/ (the host's report folder) under " + section);
        return std::nullopt;
    }
    // The longest value accepted is one byte shorter than kReportPathBufferSize, as the message
    // states.
    if (value->size() >= kReportPathBufferSize) {
        list.fail("ReportPath is " + std::to_string(value->size()) + " bytes long, more than " +
                      std::to_string(kReportPathBufferSize - 1),
                  "move the report folder to a shorter path");
        return std::nullopt;
    }
    // The failure is recorded, yet the value with the slash added is returned, so "/srv/report"
    // still has "/srv/report/temp/" and the other folders checked.
    if (value->back() != '/') {
        list.fail("ReportPath " + *value + " does not end with /",
                  "write it as ReportPath=" + *value + "/ (it is used as a plain prefix)");
        return *value + "/";
    }
    list.pass("ReportPath " + *value);
    return value;
}

// A folder under the report folder: present, a directory, and writable when the driver writes.
void checkFolder(CheckList& list, const std::string& folder, const std::string& role, bool writes) {
    const PathFacts facts = probePath(folder);
    const std::string named = role + " " + folder;
    // The folder without its closing slash, for commands that take it as a file.
    const std::string plain = shellWord(folder.substr(0, folder.find_last_not_of('/') + 1));
    if (!facts.exists) {
        // The note that the driver does not create the folder is added only for a folder it writes
        // to.
        list.fail(named + " does not exist",
                  "mkdir -p " + plain + (writes ? "   # the driver does not create it" : ""));
    } else if (!facts.directory) {
        list.fail(named + " is not a directory",
                  "mv " + plain + " " + plain + ".old && mkdir -p " + plain);
    } else if (!facts.readable || (writes && !facts.writable)) {
        // sudo and a chown to this user are suggested only when the folder belongs to someone
        // else.
        const std::string sudo = facts.owner == ::geteuid() ? "" : "sudo ";
        list.fail(named + " is not " + (writes ? "readable and writable" : "readable") + " for " +
                      me() + " (" + ownership(facts) + ")",
                  (sudo.empty() ? "" : "sudo chown " + me() + " " + plain + " && ") + sudo +
                      "chmod u+rwx " + plain);
    } else {
        list.pass(named);
    }
}

void checkReportFolder(CheckList& list, const std::string& reportPath) {
    // Only the data log folder is checked for write access; the other two only need to be
    // readable.
    checkFolder(list, reportPath, "report folder", false);
    checkFolder(list, reportPath + "temp/", "data log folder", true);
    checkFolder(list, reportPath + "MyFile/", "self-defined type folder", false);
}

// Devices by their numbers in the table, as the device list names them.
std::string deviceList(const std::vector<std::uint16_t>& devices) {
    // One number gives "device 3", several give "devices 3, 5, 9".
    std::string text = devices.size() == 1 ? "device " : "devices ";
    for (std::size_t i = 0; i < devices.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(devices[i]);
    return text;
}

std::string folderOf(const std::string& path) {
    // "/a/t.db" gives "/a", "/t.db" gives "/", and a bare "t.db" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The commands that make a table at path and fill it.
std::string makeTableCommands(const std::string& path) {
    const std::string tool = "dravensil-table --table " + shellWord(path);
    return tool + " init && " + tool + " import DEVICES.toml";
}

// A name beside path that nothing uses yet, to move a file that is in the way to.
std::string asideName(const std::string& path) {
    // Tries path.old, then path.old2, path.old3 and so on. A name is skipped when it exists or is
    // a symbolic link, even one whose target is missing.
    std::string aside = path + ".old";
    for (int n = 2; probePath(aside).exists || probePath(aside).symlink; ++n)
        aside = path + ".old" + std::to_string(n);
    return aside;
}

// The table's folder and files that this user must read and write (the folder also to make the
// write-ahead log beside the table); a ✗ line naming those it may not, with their owner and mode
// and the commands that hand them to this user.
bool checkTableAccess(CheckList& list, const std::string& named, const std::string& path) {
    struct Entry {
        std::string path;
        bool folder;
        PathFacts facts;
    };
    std::vector<Entry> refused;
    const std::string folder = folderOf(path);
    // Checks four entries: the folder, the table, and the two companion files with the -wal and
    // -shm suffixes.
    for (const auto& [entry, isFolder] :
         {std::pair{folder, true}, std::pair{path, false}, std::pair{path + "-wal", false},
          std::pair{path + "-shm", false}}) {
        const PathFacts facts = probePath(entry);
        // Only the folder needs search permission, so files pass this test.
        const bool searchable = !isFolder || ::access(entry.c_str(), X_OK) == 0;
        // A missing entry is not refused; the -wal and -shm files may simply not exist yet.
        if (facts.exists && !(facts.readable && facts.writable && searchable))
            refused.push_back({entry, isFolder, facts});
    }
    if (refused.empty())
        return true;
    std::string what;
    std::string owner;
    bool allMine = true;
    std::string files;
    std::string folders;
    for (const Entry& e : refused) {
        what += std::string(what.empty() ? "" : "; ") + (e.folder ? "its folder " : "") + e.path +
                " (" + ownership(e.facts) + ")";
        // Once one refused entry belongs to another user, the fix turns to sudo and starts with a
        // chown of every refused entry.
        allMine = allMine && e.facts.owner == ::geteuid();
        // The owner named in the closing note is the owner of the last foreign entry in the list.
        if (e.facts.owner != ::geteuid())
            owner = userName(e.facts.owner);
        (e.folder ? folders : files).append(" ").append(shellWord(e.path));
    }
    // The owner gets read and write (and the folder search) permission; files of another user
    // first become this user's, who runs the driver and the host.
    const std::string sudo = allMine ? "" : "sudo ";
    // Example: only the table file belongs to another user, which gives "sudo chown me /x/t.db &&
    // sudo chmod u+rw /x/t.db   # or run the driver and the host as that user".
    std::string fix = allMine ? "" : sudo + "chown " + me() + files + folders + " && ";
    if (!files.empty())
        fix += sudo + "chmod u+rw" + files;
    if (!folders.empty())
        fix += std::string(files.empty() ? "" : " && ") + sudo + "chmod u+rwx" + folders;
    if (!allMine)
        fix += "   # or run the driver and the host as " + owner;
    list.fail(named + " may not be read and written by " + me() + ": " + what, fix);
    return false;
}

// Whether the file at path is a device table; a ✗ line with a fix that works when it is not.
bool checkTableFile(CheckList& list, const std::string& named, const std::string& path) {
    std::string why;
    // Built before the switch. The aside name is chosen now, so it is free at the time of the
    // check.
    const std::string moveAside = "mv " + shellWord(path) + " " + shellWord(asideName(path)) +
                                  " && " + makeTableCommands(path);
    switch (inspectDevTableFile(path, why)) {
        case TableFileKind::DeviceTable:
            return true;
        // An empty file can take a new table in place, so no move is needed.
        case TableFileKind::Empty:
            list.fail(named + ": not a device table yet (an empty file)", makeTableCommands(path));
            return false;
        case TableFileKind::NotDatabase:
            list.fail(named + ": not a device table (" + why + ")",
                      moveAside + "   # " + kMoveAsideWords);
            return false;
        case TableFileKind::OtherKind:
            list.fail(named + ": " + kOtherKindWords + ", not a device table",
                      moveAside + "   # " + kMoveAsideWords +
                          "; or point KESTROVA_DEVTABLE at "
                          "the device table");
            return false;
        case TableFileKind::UnknownVersion:
            list.fail(named + ": a device table of another version of the driver",
                      "run the driver that made it, or " + moveAside);
            return false;
    }
    // Reached only if inspectDevTableFile returns a value outside the cases above.
    return false;
}

// A ✗ line for a table server that was not reached or did not admit this program (why: the
// factory's message), with what the server's administrator checks; making a table there would
// not help. The server is named by host, port and database, never by its URI.
void failUnreachedServer(CheckList& list, const std::string& named, const std::string& server,
                         std::string why) {
    for (const std::string& lead : {server + ": ", std::string("cannot reach the server: ")}) {
        // rfind with position 0 is a starts-with test, and the two leads are stripped in this
        // order. For example, "h:5432/db: cannot reach the server: timeout" with server
        // "h:5432/db" becomes "timeout".
        if (why.rfind(lead, 0) == 0)
            why.erase(0, lead.size());
    }
    list.fail(named + ": the server cannot be reached or does not admit this program (" + why + ")",
              "on the server's side: it runs and listens on that address and port "
              "(listen_addresses in postgresql.conf, then restart it); its pg_hba.conf admits "
              "this machine and the URI's user to that database (then reload it); no firewall "
              "between the two blocks the port; the user's password is in ~/.pgpass of " +
                  me() + " (mode 600)");
}

// The enabled devices of the driver by COM number; nullopt when the table cannot be used.
std::optional<std::map<std::uint16_t, std::vector<std::uint16_t>>> checkTable(
    CheckList& list, const std::string& path) {
    // A table on a server is named by host, port and database: its URI may carry a password.
    const bool onServer = IsPostgresUri(path);
    std::string error;
    const std::unique_ptr<ChosenTableFactory> tables = MakeTableFactory(path, error);
    // A server table is shown by the factory's name for it, or by a generic phrase when no factory
    // was made, so the URI never appears.
    const std::string shown =
        onServer ? (tables ? tables->tableName() : "on a PostgreSQL server") : path;
    const std::string named = "device table " + shown + fromEnvironment("KESTROVA_DEVTABLE");
    if (!tables) {
        list.fail(named + ": " + error, "use the Linux build, or a SQLite table file");
        return std::nullopt;
    }
    // File and folder checks apply only to a local table file.
    if (!onServer) {
        if (const PathFacts folder = probePath(folderOf(path)); !folder.exists) {
            list.fail(named + " does not exist, nor its folder " + folderOf(path),
                      "mkdir -p " + shellWord(folderOf(path)) + " && " + makeTableCommands(path));
            return std::nullopt;
        }
        if (const PathFacts facts = probePath(path); !facts.exists) {
            list.fail(named + " does not exist", makeTableCommands(path));
            return std::nullopt;
        }
        // The file's content is inspected only after its access passed.
        if (!checkTableAccess(list, named, path) || !checkTableFile(list, named, path))
            return std::nullopt;
    }
    const std::unique_ptr<DevTable> view = tables->openDriverView(std::string(kDriverName));
    // An unreached server gets the server-side advice, since making a table would not help it.
    if (!view && onServer && tables->serverUnreached()) {
        failUnreachedServer(list, named, shown, tables->lastError());
        return std::nullopt;
    }
    if (!view) {
        list.fail(tables->lastError(),
                  onServer ? "make the table on the server: dravensil-table --table URI init, "
                             "then dravensil-table --table URI import DEVICES.toml"
                           : "see the message; " + std::string(kMoveAsideWords) +
                                 " when the file is damaged");
        return std::nullopt;
    }
    std::map<std::uint16_t, std::vector<std::uint16_t>> ports;
    std::size_t devices = 0;
    std::size_t enabled = 0;
    for (std::uint32_t d = view->firstDevice; d <= view->lastDevice; ++d) {
        DevDataStruct record{};
        // A number without a record is skipped and counted nowhere.
        if (view->GetDevStruct(static_cast<std::uint16_t>(d), &record) != 1)
            continue;
        ++devices;
        // A disabled device counts in the total but is not checked further.
        if (record.enabled != 1)
            continue;
        ++enabled;
        for (const UnworkableValue& value : UnworkableValues(record))
            list.warn(
                "device " + std::to_string(d) + ": field '" + std::string(value.field) + "' " +
                    std::string(value.why),
                "set " + std::string(value.field) + " in the device list and import it again");
        const std::string_view portPath = fieldText(record.portPath);
        // comNumberOfPath gives 0 for a path that names no COM port. Each other port collects its
        // device numbers in table order.
        if (const std::uint16_t port = comNumberOfPath(portPath); port != 0) {
            ports[port].push_back(static_cast<std::uint16_t>(d));
            continue;
        }
        list.fail("device " + std::to_string(d) + ": port path \"" + gbkToUtf8Lossy(portPath) +
                      "\" names no port \\\\.\\COM1 .. \\\\.\\COM256; the driver never polls it",
                  "set portPath = '\\\\.\\COMn' (a literal string) in the device list and "
                  "import it again");
    }
    // Example: 4 devices, none enabled, gives "(4 devices); the driver ends at once".
    if (enabled == 0) {
        list.fail(named + ": no enabled device of " + std::string(kDriverName) + " (" +
                      std::to_string(devices) + (devices == 1 ? " device" : " devices") +
                      "); the driver ends at once",
                  "import the devices with enabled = 1: dravensil-table --table " +
                      shellWord(path) + " import DEVICES.toml");
        return std::nullopt;
    }
    // Example: "3 of 4 devices of ... enabled, on 2 ports".
    list.pass(named + ": " + std::to_string(enabled) + " of " + std::to_string(devices) +
              (devices == 1 ? " device" : " devices") + " of " + std::string(kDriverName) +
              " enabled, on " + std::to_string(ports.size()) +
              (ports.size() == 1 ? " port" : " ports"));
    // The map is ordered by COM number, so RunSetupCheck checks the ports in ascending order.
    return ports;
}

// The fix for a node that this user may not open for reading and writing.
std::string permissionFix(const PathFacts& facts) {
    const std::string group = groupName(facts.group);
    // 060 is the group read and write bits. Mode 0600 has neither, so a udev rule is needed; mode
    // 0660 passes on to the group membership.
    if ((facts.mode & 060) != 060) {
        return "the node gives its group no read-write access: a udev rule should set "
               "GROUP=\"dialout\", MODE=\"0660\" for it, then add " +
               me() + " to that group";
    }
    switch (groupStanding(facts.group)) {
        case GroupStanding::NotMember:
            return "join the group " + group + ": sudo usermod -aG " + group + " " + me() +
                   ", then log out and in again";
        case GroupStanding::NotYetActive:
            return me() + " is in the group " + group +
                   ", but this login started before: log out and in again (or run newgrp " + group +
                   ")";
        case GroupStanding::Member:
            break;
    }
    // Reached only when this user is an active member of a group that has read-write access, so
    // something outside the mode bits refuses the node.
    return "an access control list or security module refuses it: ask the administrator";
}

void checkHeldNode(CheckList& list, const std::string& named, const std::string& node) {
    const std::vector<FileHolder> holders = processesHolding(node);
    std::string names;
    for (const FileHolder& holder : holders) {
        // A node held by a process named dravensil is the driver's own port, and the check passes.
        if (holder.command == "dravensil") {
            list.pass(named + ", in use by the running driver (PID " + std::to_string(holder.pid) +
                      ")");
            return;
        }
        names += (names.empty() ? "" : ", ") + std::string("PID ") + std::to_string(holder.pid) +
                 " (" + holder.command + ")";
    }
    // A hold exists but no holder is visible, so the fix names fuser under sudo.
    if (names.empty()) {
        list.fail(named + " is held by another program, which /proc does not show to " + me(),
                  "find it with sudo fuser -v " + node +
                      " and stop it; a port serves one "
                      "program at a time");
        return;
    }
    list.fail(named + " is held by another program: " + names,
              "stop that program; a port serves one program at a time");
}

void checkPort(CheckList& list, Registry& registry, const std::string& registryPath,
               std::uint16_t port, const std::vector<std::uint16_t>& devices) {
    const std::string com = "COM" + std::to_string(port);
    PosixSerialOpener opener(registry);
    // Maps the COM name to a node the way the driver does. With no node the path is empty and
    // fails as missing.
    const std::string node = opener.nodeOf("\\\\.\\" + com).value_or("");
    const std::string named = com + " (" + deviceList(devices) + "): " + node;
    // Whether an entry exists only changes the fix: correct the line, or add one.
    const bool entry = registry.readString(kPortsKey, com).has_value();
    const std::string where = " under [" + std::string(kPortsKey) + "] in " + registryPath;
    // A node containing "://" is a network line and is not probed here.
    if (node.find("://") != std::string::npos) {
        list.pass(named + ", a network line, reached when the driver opens it");
        return;
    }
    const PathFacts facts = probePath(node);
    if (!facts.exists) {
        list.fail(named + " does not exist",
                  entry ? "plug the adapter in, or correct the line " + com + "=" + node + where +
                              " (ls -l /dev/serial/by-id/ lists the adapters)"
                        : "without a " + com + " entry the port is " + node + ": add " + com +
                              "=/dev/serial/by-id/..." + where);
        return;
    }
    if (!facts.charDevice) {
        list.fail(named + " is not a terminal but a " +
                      (facts.directory ? std::string("directory") : std::string("plain file")),
                  "name the serial port's device node, e.g. " + com + "=/dev/ttyUSB0" + where);
        return;
    }
    if (!facts.readable || !facts.writable) {
        list.fail(named + " may not be read and written by " + me() + " (" + ownership(facts) + ")",
                  permissionFix(facts));
        return;
    }
    // The mode bits allowed access; only an actual open tells whether the node is a usable
    // terminal or is held.
    const NodeOpenFacts open = probeSerialOpen(node);
    switch (open.result) {
        case NodeOpen::Usable:
            list.pass(named);
            return;
        case NodeOpen::NotTerminal:
            list.fail(named + " is a device, but not a terminal",
                      "name the serial port's device node, e.g. " + com + "=/dev/ttyUSB0" + where);
            return;
        case NodeOpen::Held:
            checkHeldNode(list, named, node);
            return;
        case NodeOpen::Failed:
            list.fail(named + " cannot be opened: " + std::strerror(open.error),
                      "check the adapter and its kernel driver (sudo dmesg tells)");
            return;
    }
}

// The folder of the host's windows, as the host link accepts it.
bool checkRuntimeDirectory(CheckList& list, const std::string& dir) {
    // KESTROVA_RUNTIME_DIR is named when set, otherwise XDG_RUNTIME_DIR, as the source of the
    // folder.
    std::string source = fromEnvironment("KESTROVA_RUNTIME_DIR");
    if (source.empty())
        source = fromEnvironment("XDG_RUNTIME_DIR");
    const std::string named = "host-link folder " + dir + source;
    const PathFacts facts = probePath(dir);
    if (!facts.exists) {
        list.fail(named + " does not exist",
                  "start the host, which creates it; the host and the driver must see the same "
                  "KESTROVA_RUNTIME_DIR and XDG_RUNTIME_DIR");
        return false;
    }
    // A symbolic link is refused even when it points to a directory.
    if (facts.symlink || !facts.directory) {
        list.fail(
            named + " is not a directory of its own" + (facts.symlink ? " (a symbolic link)" : ""),
            "remove it and start the host, which creates the folder");
        return false;
    }
    if (facts.owner != ::geteuid()) {
        list.fail(named + " belongs to " + userName(facts.owner) + ", not to " + me(),
                  "run the driver as the host's user (" + userName(facts.owner) + ")");
        return false;
    }
    // Any group or other bit fails: mode 0750 fails, mode 0700 passes.
    if ((facts.mode & 077) != 0) {
        list.fail(named + " is open to group or others (mode " + modeText(facts.mode) + ")",
                  "chmod 700 " + dir);
        return false;
    }
    list.pass(named + " (mode " + modeText(facts.mode) + ")");
    return true;
}

// A named mutex of the host in the host-link folder: present and usable by this user.
void checkNamedMutex(CheckList& list, const std::string& dir, const std::string& name) {
    // The provider is rooted at the host-link folder, so fileOf gives the file the host uses.
    PosixMutexProvider mutexes(dir);
    const std::string file = mutexes.fileOf(name);
    const std::string named = "named mutex " + name + " (" + file + ")";
    const PathFacts facts = probePath(file);
    if (!facts.exists) {
        list.fail(named + " does not exist",
                  "start the host, which creates it (dravensil-host stands in for it)");
        return;
    }
    if (!facts.readable || !facts.writable) {
        list.fail(named + " may not be used by " + me() + " (" + ownership(facts) + ")",
                  "run the host and the driver as " + userName(facts.owner) +
                      ", or, when no host runs, remove it: rm " + shellWord(file));
        return;
    }
    if (!mutexes.openExisting(name)) {
        // The provider's message ends with its fix.
        const std::string why = mutexes.lastError();
        // The message is split at "; fix: ", which is 7 characters long. "X; fix: Y" gives the
        // text "X" and the fix "Y"; without the marker, the fix is to restart the host.
        const std::size_t fix = why.find("; fix: ");
        list.fail(named + ": " + why.substr(0, fix),
                  fix == std::string::npos ? "restart the host" : why.substr(fix + 7));
        return;
    }
    list.pass(named);
}

void checkHostWindows(CheckList& list, const std::string& dir) {
    UnixHostLink host(dir);
    const std::optional<WindowRef> main = host.findWindow(kHostMainWindowTitle);
    const std::string named = "host main window \"" + std::string(kHostMainWindowTitle) + "\"";
    if (!main) {
        list.fail(named + " is not open; without it the driver ends at once",
                  "start the host first (dravensil-host --language 1 stands in for it)");
        return;
    }
    // Takes the language from the low byte of the user data, as CTolvaneApp::checkStart does, so
    // the running driver's title is looked up for that language.
    const auto language = static_cast<std::uint8_t>(host.userData(*main).value_or(0) & 0xFF);
    list.pass(named + " is open (language " + std::to_string(language) + ")");
    if (host.findWindow(driverTitle(language)))
        list.pass("the driver runs already (window \"" + driverTitle(language) + "\")");
}

// Standby: whether the registry turns it on, whether the table can carry it, who leads now and,
// when this machine's driver runs, whether it leads or waits.
void checkStandby(CheckList& list, Registry& registry, const std::string& table,
                  const std::string& dir) {
    bool on = false;
    std::string error;
    // An unreadable setting fails; an off setting prints no line at all.
    if (!ReadStandbySetting(registry, on, error)) {
        list.fail(error, "set it to 1 for standby, 0 (or no value) for a driver that always polls");
        return;
    }
    if (!on)
        return;
    const std::string named = std::string("standby (") + kStandbyKey + "\\" + kStandbyValue + "=1)";
    // Standby needs a PostgreSQL table; any other table fails here.
    if (!IsPostgresUri(table)) {
        list.fail(named + ": the device table is not on PostgreSQL, so the driver refuses to start",
                  "put the table on PostgreSQL (KESTROVA_DEVTABLE=postgresql://...) or set " +
                      std::string(kStandbyValue) + "=0");
        return;
    }
    const std::optional<LeaderInfo> leader = ReadLeader(table, std::string(kDriverName), error);
    const std::string leads = leader ? "the leader is " + leader->host + " pid " +
                                           std::to_string(leader->pid) + " since " +
                                           UtcText(leader->sinceMs)
                                     : (error.empty() ? std::string("no driver leads now")
                                                      : "who leads cannot be read: " + error);
    // The state the driver running here keeps (a file left by a driver that ended says nothing).
    std::string state;
    UnixHostLink host(dir);
    // The state file is read only while a driver window with the language 0 or language 1 title
    // exists.
    if (host.findWindow(driverTitle(0)) || host.findWindow(driverTitle(1)))
        std::getline(std::ifstream(dir + "/" + kStandbyStateFile), state);
    // The running driver's own state is preferred over what the table says of the leader.
    if (!state.empty())
        list.pass(named + ": this driver: " + state);
    else
        list.pass(named + ": " + leads);
}

}  // namespace

int RunSetupCheck(std::FILE* out) {
    CheckList list(out);
    const std::string registryPath = IniRegistry::defaultPath();
    IniRegistry registry(registryPath);
    // The folder checks run only when ReportPath gave a path, with the slash added if it was
    // missing.
    const std::optional<std::string> reportPath = checkRegistry(list, registry, registryPath);
    if (reportPath)
        checkReportFolder(list, *reportPath);
    // The table the driver would open; beside a ReportPath without its slash, the one it will
    // open once that is fixed.
    const TableLocation located = locateDeviceTable(registry);
    // A table set by the environment variable, or found without a report path, is used as located.
    // Otherwise it is the table file in the report path with its slash added.
    const std::string table =
        located.origin == kTableVariable || !reportPath ? located.path : tableFileIn(*reportPath);
    // With no table path, the table and port checks are skipped.
    if (!table.empty()) {
        const auto ports = checkTable(list, table);
        if (ports) {
            for (const auto& [port, devices] : *ports)
                checkPort(list, registry, registryPath, port, devices);
        }
    }
    const std::string dir = UnixHostLink::defaultDirectory();
    // The mutexes are checked even in an unusable folder, but the host's windows only in a usable
    // one.
    const bool dirUsable = checkRuntimeDirectory(list, dir);
    checkNamedMutex(list, dir, kDbMutexName);
    checkNamedMutex(list, dir, kSoeMutexName);
    if (dirUsable)
        checkHostWindows(list, dir);
    checkStandby(list, registry, table, dir);
    // Exit status 0 with or without warnings; only failures give 1.
    if (list.failures() == 0 && list.warnings() == 0) {
        std::fprintf(out, "All is well: the driver has what a start needs.\n");
        return 0;
    }
    if (list.failures() == 0) {
        std::fprintf(out, "The driver can start; %d device setting%s can never work.\n",
                     list.warnings(), list.warnings() == 1 ? "" : "s");
        return 0;
    }
    std::fprintf(out, "%d item%s to fix.\n", list.failures(), list.failures() == 1 ? "" : "s");
    return 1;
}

}  // namespace dravensil
