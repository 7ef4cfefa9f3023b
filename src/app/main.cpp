// dravensil: the serial communication driver. Started by the host without arguments; it runs
// while the host's main window exists and shows its status window on request.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/PortThreadPool.h"
#include "app/Tolvane.h"
#include "app/TolvaneDlg.h"
#include "devtable/SqliteTableFactory.h"
#include "platform/Clock.h"
#include "platform/FileStore.h"
#include "platform/HostLink.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "platform/PosixSerialOpener.h"
#include "platform/Registry.h"
#include "poll/PortThread.h"
#include "poll/Traffic.h"

namespace {

constexpr const char* kUsage =
    "Usage: dravensil [--help | --version]\n"
    "\n"
    "The serial communication driver of the monitoring host. The host starts it without\n"
    "arguments. It runs only while the host's main window exists, polls the devices of the\n"
    "device table over their serial ports, and keeps a hidden status window that the host\n"
    "(copy-data 2024 \"Dravensil\") or a second start brings into view. Copy-data 711214 or the\n"
    "host's main window going away ends it.\n"
    "\n"
    "Environment:\n"
    "  ULMAR_REGISTRY        registry stand-in (default /etc/ulmar/registry.ini)\n"
    "  KESTROVA_RUNTIME_DIR  folder of the host's windows (default $XDG_RUNTIME_DIR/kestrova)\n"
    "  KESTROVA_DEVTABLE     device table file (default <ReportPath>devtable.sqlite3)\n"
    "  Without DISPLAY or WAYLAND_DISPLAY the window runs on Qt's offscreen platform.\n";

// Answers the informational options; -1 when there are no arguments and the driver runs.
int answerArguments(int argc, char** argv) {
    if (argc <= 1)
        return -1;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("dravensil %s\n", DRAVENSIL_VERSION);
        return 0;
    }
    std::fprintf(stderr, "dravensil: unknown argument '%s'\n\n%s", argv[1], kUsage);
    return 2;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dravensil;
    if (const int answered = answerArguments(argc, argv); answered >= 0)
        return answered;

    IniRegistry registry(IniRegistry::defaultPath());
    CTolvaneApp app(registry);
    UnixHostLink host;
    if (app.checkStart(host) != StartOutcome::Run)
        return 0;

    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // A file size limit (ulimit -f) reached by a data-log append makes that write fail, as a
    // full disk does, instead of ending the process and every port thread with it.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SystemClock clock;
    PosixSerialOpener serial(registry);
    SqliteTableFactory tables(SqliteTableFactory::defaultPath(app.reportPath()));
    PosixMutexProvider mutexes;
    IniFiles ini;
    ReportFolder reportFolder;
    PosixFileStore files;
    PortEnv env{.clock = clock,
                .serial = serial,
                .host = host,
                .tables = tables,
                .mutexes = mutexes,
                .ini = ini,
                .registry = registry,
                .reportFolder = reportFolder,
                .files = files,
                .reportPath = app.reportPath()};
    PortThreadPool threads;

    DialogServices services{
        host, clock, tables,
        [&host](EndpointOptions options, std::string& error) {
            return host.createEndpoint(std::move(options), error);
        },
        [&threads, &env](const PortSlot& slot) {
            PortOwner* owner = slot.owner;
            const std::uint16_t port = slot.portNumber;
            threads.start([&env, owner, port] { PortThread(env, *owner, port); });
        }};
    CTolvaneDlg dialog(std::move(services), app.language(), app.title());
    std::string error;
    if (!dialog.initDialog(error)) {
        if (error.empty())
            error = tables.lastError();
        if (error.empty())
            return 0;  // no device in the table: nothing to serve
        std::fprintf(stderr, "dravensil: %s\n", error.c_str());
        return 1;
    }
    QObject::connect(&dialog, &QDialog::finished, &qtApp, [] { QCoreApplication::exit(0); });
    dialog.showAtStart();
    QApplication::exec();

    // The process ends with the window. Threads that are still releasing their ports end with
    // it; the objects they use are then left in place rather than destroyed under them.
    dialog.releaseEndpoint();
    if (threads.running() > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
