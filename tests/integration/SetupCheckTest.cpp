// dravensil --check as an integrator runs it: a set-up with a registry stand-in, report folder,
// device table, host-link folder and a serial port (a pseudo-terminal), broken one piece at a
// time; each broken piece gets its ✗ line and the fix for it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DriverStack.h"
#include "Harness.h"
#include "SetupCheckOutput.h"
#include "devtable/SqliteDb.h"

namespace dravensil {
namespace {

using itest::failedItem;
using itest::RunResult;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The slave side of a pseudo-terminal pair, standing in for a serial adapter's node.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        node_ = ::ptsname(master_);
    }
    ~PseudoTerminal() { ::close(master_); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    const std::string& node() const { return node_; }

private:
    int master_ = -1;
    std::string node_;
};

// A complete set-up in a temporary folder: registry stand-in with ReportPath and COM3 (a
// pseudo-terminal), report folder with temp/ and MyFile/, a device table with device 1 on COM3 and
// a host-link folder of mode 0700. The host stand-in runs only when started.
struct CheckSetUp {
    CheckSetUp() {
        fs::create_directories(report + "temp");
        fs::create_directories(report + "MyFile");
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        writeRegistry(report, tty.node());
        if (itest::runTableTool(table, {"init"}).status != 0)
            throw std::runtime_error("dravensil-table init failed");
        const std::string list =
            dir.write("devices.toml", "driver = \"Dravensil\"\n" + itest::deviceToml({.count = 2}));
        const RunResult imported = itest::runTableTool(table, {"import", list});
        if (imported.status != 0)
            throw std::runtime_error("import failed: " + imported.err);
    }

    void writeRegistry(const std::string& reportPath, const std::string& com3) const {
        dir.write("registry.ini",
                  "[HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define]\n"
                  "ReportPath=" +
                      reportPath + "\n\n[HKEY_LOCAL_MACHINE\\Software\\Ports]\nCOM3=" + com3 +
                      "\n");
    }

    std::vector<std::string> env() const {
        return {"ULMAR_REGISTRY=" + registry, "KESTROVA_RUNTIME_DIR=" + runtime,
                "KESTROVA_DEVTABLE=" + table};
    }

    // dravensil --check with the set-up's environment, extra entries replacing its own.
    RunResult check(const std::vector<std::string>& extraEnv = {}) const {
        std::vector<std::string> all = extraEnv;
        const auto nameOf = [](const std::string& entry) {
            return entry.substr(0, entry.find('='));
        };
        for (const std::string& entry : env()) {
            if (std::none_of(extraEnv.begin(), extraEnv.end(),
                             [&](const std::string& x) { return nameOf(x) == nameOf(entry); }))
                all.push_back(entry);
        }
        return itest::run(itest::binPath("dravensil"), {"--check"}, all);
    }

    void startHost() {
        host = std::make_unique<itest::Process>(itest::binPath("dravensil-host"),
                                                std::vector<std::string>{"--language", "1"}, env());
        if (!host->waitForLine("dravensil-host ready", 10s))
            throw std::runtime_error("no host: " + host->err());
    }

    itest::TempDir dir;
    std::string report = dir.file("report") + "/";
    std::string runtime = dir.file("run");
    std::string registry = dir.file("registry.ini");
    std::string table = report + "devtable.sqlite3";
    PseudoTerminal tty;
    std::unique_ptr<itest::Process> host;
};

TEST(SetupCheck, AllWellWithTheHostRunningEndsWithStatusZero) {
    CheckSetUp setUp;
    setUp.startHost();
    const RunResult result = setUp.check();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("✗"), std::string::npos) << result.out;
    for (const std::string& line :
         {"✓ registry file " + setUp.registry, "✓ ReportPath " + setUp.report,
          "✓ data log folder " + setUp.report + "temp/",
          "✓ self-defined type folder " + setUp.report + "MyFile/", "✓ device table " + setUp.table,
          "✓ COM3 (device 1): " + setUp.tty.node() + "\n", "✓ host-link folder " + setUp.runtime,
          std::string("✓ named mutex Kestrova_DBMutex"),
          std::string("✓ host main window \"工业数据监控系统...\" is open (language 1)")}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
}

// A device list whose reply timeout was left at 0 imports, but every read would fail as "no
// reply": the check names the device and the field instead of saying all is well.
TEST(SetupCheck, DeviceValueThatCanNeverWorkIsWarnedAbout) {
    CheckSetUp setUp;
    setUp.startHost();
    const std::string list =
        setUp.dir.write("zero.toml", "driver = \"Dravensil\"\n" +
                                         itest::deviceToml({.replyTimeout = 0, .count = 2}));
    ASSERT_EQ(itest::runTableTool(setUp.table, {"import", list}).status, 0);
    const RunResult result = setUp.check();
    EXPECT_EQ(result.status, 0) << "the driver can start: " << result.out << result.err;
    EXPECT_NE(result.out.find("! device 1: field 'replyTimeout' is 0"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("All is well"), std::string::npos) << result.out;
}

struct BrokenPiece {
    const char* name;
    // Breaks the piece; the environment entries the check then runs with.
    std::function<std::vector<std::string>(CheckSetUp&)> breakIt;
    std::function<std::string(const CheckSetUp&)> line;  // text of the expected ✗ line
    const char* fix;                                     // text of its fix
};

std::vector<std::string> noEnv() {
    return {};
}

TEST(SetupCheck, EachBrokenPieceIsNamedWithItsFix) {
    const BrokenPiece pieces[] = {
        {"missing node",
         [](CheckSetUp& s) {
             s.writeRegistry(s.report, s.dir.file("ttyUSB7"));
             return noEnv();
         },
         [](const CheckSetUp& s) {
             return "COM3 (device 1): " + s.dir.file("ttyUSB7") + " does not exist";
         },
         "plug the adapter in, or correct the line COM3="},
        {"node that is a plain file",
         [](CheckSetUp& s) {
             s.writeRegistry(s.report, s.dir.write("notes.txt", "x"));
             return noEnv();
         },
         [](const CheckSetUp& s) {
             return "COM3 (device 1): " + s.dir.file("notes.txt") + " is not a terminal";
         },
         "name the serial port's device node"},
        {"data log folder missing",
         [](CheckSetUp& s) {
             fs::remove(s.report + "temp");
             return noEnv();
         },
         [](const CheckSetUp& s) { return "data log folder " + s.report + "temp/ does not exist"; },
         "mkdir -p"},
        {"type folder missing",
         [](CheckSetUp& s) {
             fs::remove(s.report + "MyFile");
             return noEnv();
         },
         [](const CheckSetUp& s) {
             return "self-defined type folder " + s.report + "MyFile/ does not exist";
         },
         "mkdir -p"},
        {"ReportPath without its slash",
         [](CheckSetUp& s) {
             s.writeRegistry(s.report.substr(0, s.report.size() - 1), s.tty.node());
             return noEnv();
         },
         [](const CheckSetUp&) { return std::string("does not end with /"); },
         "(it is used as a plain prefix)"},
        {"registry file missing",
         [](CheckSetUp& s) {
             return std::vector<std::string>{"ULMAR_REGISTRY=" + s.dir.file("none.ini")};
         },
         [](const CheckSetUp& s) { return "registry file " + s.dir.file("none.ini"); },
         "point ULMAR_REGISTRY at"},
        {"host-link folder open to others",
         [](CheckSetUp& s) {
             fs::permissions(s.runtime,
                             fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::add);
             return noEnv();
         },
         [](const CheckSetUp& s) {
             return "host-link folder " + s.runtime +
                    " (KESTROVA_RUNTIME_DIR) is open to group or others (mode 0755)";
         },
         "chmod 700"},
        {"host not running", [](CheckSetUp&) { return noEnv(); },
         [](const CheckSetUp&) {
             return std::string("host main window \"工业数据监控系统...\" is not open");
         },
         "start the host first"},
    };
    for (const BrokenPiece& piece : pieces) {
        SCOPED_TRACE(piece.name);
        CheckSetUp setUp;
        const RunResult result = setUp.check(piece.breakIt(setUp));
        EXPECT_EQ(result.status, 1) << result.out;
        const std::string item = failedItem(result.out, piece.line(setUp));
        ASSERT_FALSE(item.empty()) << piece.line(setUp) << "\n" << result.out;
        EXPECT_NE(item.find("\n    fix: "), std::string::npos) << item;
        EXPECT_NE(item.find(piece.fix), std::string::npos) << item;
    }
}

// Who runs the check in the table test: as root, the user nobody (through setpriv), for whom the
// table files that root keeps are closed; as anyone else, that user.
struct TableChecker {
    TableChecker() {
        if (::geteuid() != 0) {
            name = ::getpwuid(::geteuid())->pw_name;
            uid = ::geteuid();
            gid = ::getegid();
            return;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
            return;
        name = "nobody";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        asOther = true;
    }
    bool usable() const { return !name.empty(); }

    // program with args as the checker; env as for itest::run.
    RunResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) const {
        if (!asOther)
            return itest::run(program, args, env);
        std::vector<std::string> all = {"--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(gid), "--clear-groups",
                                        program};
        all.insert(all.end(), args.begin(), args.end());
        return itest::run("/usr/bin/setpriv", all, env);
    }

    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool asOther = false;  // the test runs as root and the checker is another user
};

// A folder of the checker's own with a device list and the report folder, the table in it
// broken by each case.
struct TableSetUp {
    explicit TableSetUp(const TableChecker& who) : checker(who) {
        fs::create_directory(folder);
        list = dir.write("devices.toml", "driver = \"Dravensil\"\n" + itest::deviceToml({}));
        for (const std::string& path : {dir.path(), folder, list})
            if (::chown(path.c_str(), checker.uid, checker.gid) != 0)
                throw std::runtime_error("chown " + path);
    }

    // A table with the device list's devices, made as the checker makes it.
    void makeTable() const {
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"--table", table, "init"},
              std::vector<std::string>{"--table", table, "import", list}}) {
            const RunResult made = checker.run(itest::binPath("dravensil-table"), step, {});
            if (made.status != 0)
                throw std::runtime_error("dravensil-table: " + made.err);
        }
    }
    // A file in place of the table, as the checker would leave it.
    void writeTable(const std::string& bytes) const {
        dir.write("report/devtable.sqlite3", bytes);
        if (::chown(table.c_str(), checker.uid, checker.gid) != 0)
            throw std::runtime_error("chown " + table);
    }
    // Hands the table to another user (root) when the test can, with the given mode.
    void closeTable(mode_t mode) const {
        if (checker.asOther && ::chown(table.c_str(), 0, 0) != 0)
            throw std::runtime_error("chown " + table);
        fs::permissions(table, static_cast<fs::perms>(mode));
    }

    RunResult check() const {
        return checker.run(
            itest::binPath("dravensil"), {"--check"},
            {"ULMAR_REGISTRY=" + dir.file("none.ini"), "KESTROVA_RUNTIME_DIR=" + dir.file("run"),
             "KESTROVA_DEVTABLE=" + table});
    }

    // Runs a printed fix as the user would paste it: the commands joined by &&, those behind
    // sudo as root (the test runs as root whenever a fix needs sudo), the others as the checker,
    // DEVICES.toml standing for the plant's device list. Empty when all went well.
    std::string runFix(std::string fix) const {
        fix = fix.substr(0, fix.find("   # "));
        for (std::size_t at; (at = fix.find("DEVICES.toml")) != std::string::npos;)
            fix.replace(at, std::string("DEVICES.toml").size(), list);
        const std::string path =
            "PATH=" + fs::path(itest::binPath("dravensil")).parent_path().string() +
            ":/usr/sbin:/usr/bin:/sbin:/bin";
        std::size_t from = 0;
        while (from <= fix.size()) {
            const std::size_t to = std::min(fix.find(" && ", from), fix.size());
            std::string command = fix.substr(from, to - from);
            from = to + 4;
            RunResult done;
            if (command.rfind("sudo ", 0) == 0) {
                if (::geteuid() != 0)
                    return "the fix needs sudo, but the test does not run as root: " + command;
                done = itest::run("/bin/sh", {"-c", command.substr(5)}, {path});
            } else {
                done = checker.run("/bin/sh", {"-c", command}, {path});
            }
            if (done.status != 0)
                return command + ": " + done.out + done.err;
        }
        return {};
    }

    const TableChecker& checker;
    itest::TempDir dir;
    std::string folder = dir.file("report");
    std::string table = folder + "/devtable.sqlite3";
    std::string list;
};

// Each way a table can be unusable gets a ✗ line that names the real cause, and a fix that,
// pasted as printed, leaves a table the check passes.
TEST(SetupCheck, EachTableProblemIsNamedAndItsFixWorks) {
    const TableChecker checker;
    if (!checker.usable())
        GTEST_SKIP() << "as root the test needs the user nobody and /usr/bin/setpriv";
    struct TableCase {
        const char* name;
        std::function<void(TableSetUp&)> breakIt;
        std::function<std::string(const TableSetUp&)> line;  // text of the expected ✗ line
        const char* fix;                                     // text of its fix
    };
    const auto closedLine = [&checker](const TableSetUp& s) {
        return "device table " + s.table + " (KESTROVA_DEVTABLE) may not be read and written by " +
               checker.name + ": " + s.table + " (owner ";
    };
    const TableCase cases[] = {
        {"garbage file",
         [](TableSetUp& s) { s.writeTable(std::string(4096, 'Z') + "not a database"); },
         [](const TableSetUp& s) {
             return s.table + " (KESTROVA_DEVTABLE): not a device table (file is not a database)";
         },
         " init && "},
        {"database of another kind",
         [](TableSetUp& s) {
             s.writeTable("");
             std::string error;
             const auto db = SqliteDb::open(s.table, false, error);
             if (!db || !db->exec("CREATE TABLE readings(at INTEGER, value REAL)", error))
                 throw std::runtime_error(error);
         },
         [](const TableSetUp& s) {
             return s.table + " (KESTROVA_DEVTABLE): is a database of another kind";
         },
         ".old && dravensil-table --table "},
        {"zero-byte file", [](TableSetUp& s) { s.writeTable(""); },
         [](const TableSetUp& s) {
             return s.table + " (KESTROVA_DEVTABLE): not a device table yet";
         },
         "dravensil-table --table "},
        {"readable but not writable",
         [](TableSetUp& s) {
             s.makeTable();
             s.closeTable(0444);
         },
         closedLine, "chmod u+rw"},
        {"unreadable",
         [](TableSetUp& s) {
             s.makeTable();
             s.closeTable(s.checker.asOther ? 0600 : 0);
         },
         closedLine, "chmod u+rw"},
        {"missing folder", [](TableSetUp& s) { fs::remove(s.folder); },
         [](const TableSetUp& s) {
             return "device table " + s.table +
                    " (KESTROVA_DEVTABLE) does not exist, nor its folder " + s.folder;
         },
         "mkdir -p "},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableSetUp setUp(checker);
        c.breakIt(setUp);
        const RunResult broken = setUp.check();
        EXPECT_EQ(broken.status, 1) << broken.out << broken.err;
        const std::string item = failedItem(broken.out, c.line(setUp));
        ASSERT_FALSE(item.empty()) << c.line(setUp) << "\n" << broken.out << broken.err;
        const std::size_t fixAt = item.find("\n    fix: ");
        ASSERT_NE(fixAt, std::string::npos) << item;
        const std::string fix = item.substr(fixAt + std::string("\n    fix: ").size());
        EXPECT_NE(fix.find(c.fix), std::string::npos) << item;

        const std::string fixFailed = setUp.runFix(fix);
        ASSERT_EQ(fixFailed, "") << item;
        const RunResult mended = setUp.check();
        EXPECT_NE(mended.out.find(
                      "✓ device table " + setUp.table +
                      " (KESTROVA_DEVTABLE): 1 of 1 device of Dravensil enabled, on 1 port\n"),
                  std::string::npos)
            << fix << "\n"
            << mended.out << mended.err;
    }
}

TEST(SetupCheck, PortHeldByAnotherProgramNamesThatProgram) {
    CheckSetUp setUp;
    const int fd = ::open(setUp.tty.node().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const RunResult result = setUp.check();
    ::close(fd);
    EXPECT_EQ(result.status, 1);
    const std::string item =
        failedItem(result.out, "COM3 (device 1): " + setUp.tty.node() + " is held");
    ASSERT_FALSE(item.empty()) << result.out;
    EXPECT_NE(item.find("PID " + std::to_string(::getpid()) + " (integration_tes"),
              std::string::npos)
        << item;
    EXPECT_NE(item.find("stop that program"), std::string::npos) << item;
}

// As root the check runs as "nobody", for whom the node (group dialout, mode 0660) is closed;
// as another user the node is closed to that user.
TEST(SetupCheck, NodeTheUserMayNotOpenNamesTheGroupToJoin) {
    CheckSetUp setUp;
    const std::string& node = setUp.tty.node();
    std::string program = itest::binPath("dravensil");
    std::vector<std::string> args = {"--check"};
    std::string user;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        const group* dialout = ::getgrnam("dialout");
        const std::string setpriv = "/usr/bin/setpriv";
        if (nobody == nullptr || dialout == nullptr || ::access(setpriv.c_str(), X_OK) != 0)
            GTEST_SKIP() << "needs the user nobody, the group dialout and setpriv";
        user = "nobody";
        ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
        // Everything else stays open to nobody, so that the check gets as far as the port.
        for (const auto& entry : fs::recursive_directory_iterator(setUp.dir.path()))
            fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(setUp.dir.path(), fs::perms::all, fs::perm_options::add);
        args = {"--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", program, "--check"};
        program = setpriv;
    } else {
        user = ::getpwuid(::geteuid())->pw_name;
        ASSERT_EQ(::chmod(node.c_str(), 0), 0);
    }
    const RunResult result = itest::run(program, args, setUp.env());
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string item = failedItem(
        result.out, "COM3 (device 1): " + node + " may not be read and written by " + user);
    ASSERT_FALSE(item.empty()) << result.out << result.err;
    if (user == "nobody") {
        EXPECT_NE(item.find("group dialout, mode 0660"), std::string::npos) << item;
        EXPECT_NE(item.find("join the group dialout: sudo usermod -aG dialout nobody"),
                  std::string::npos)
            << item;
    }
}

}  // namespace
}  // namespace dravensil
