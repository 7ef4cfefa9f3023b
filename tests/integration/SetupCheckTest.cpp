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
#include "devtable/SqliteDb.h"

namespace dravensil {
namespace {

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

// The ✗ line that contains text, with its fix line; empty when there is none.
std::string failedItem(const std::string& out, const std::string& text) {
    const std::size_t at = out.find(text);
    if (at == std::string::npos)
        return {};
    const std::size_t start = out.rfind('\n', at) + 1;
    if (out.compare(start, std::string("✗").size(), "✗") != 0)
        return {};
    const std::size_t lineEnd = out.find('\n', at);
    const std::size_t fixEnd = out.find('\n', lineEnd + 1);
    return out.substr(start, fixEnd - start);
}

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
        {"table of another kind",
         [](CheckSetUp& s) {
             const std::string other = s.dir.file("other.sqlite3");
             std::string error;
             const auto db = SqliteDb::open(other, true, error);
             if (!db || !db->exec("CREATE TABLE readings(at INTEGER, value REAL)", error))
                 throw std::runtime_error(error);
             return std::vector<std::string>{"KESTROVA_DEVTABLE=" + other};
         },
         [](const CheckSetUp& s) { return s.dir.file("other.sqlite3") + ": not a device table"; },
         "point KESTROVA_DEVTABLE at the device table"},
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
