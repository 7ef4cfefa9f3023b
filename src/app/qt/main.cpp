// dravensil: the serial communication driver. Started by the host without arguments; it runs
// while the host's main window exists and shows its status window on request.
#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ProgramHelp.h"
#include "app/PortLaunch.h"
#include "app/ProgramArguments.h"
#include "app/Tolvane.h"
#include "app/qt/QtMessageFilter.h"
#include "app/qt/SetupCheck.h"
#include "app/qt/TolvaneDlg.h"
#include "devtable/TableLocation.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "platform/FileStore.h"
#include "platform/HostLink.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SystemClock.h"
#include "platform/TableLocation.h"
#include "platform/files/IniFiles.h"
#include "platform/files/IniRegistry.h"
#include "platform/posix/PosixFileStore.h"
#include "platform/posix/PosixNamedMutex.h"
#include "platform/posix/PosixSerialOpener.h"
#include "platform/posix/UnixHostLink.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dravensil;
    const ProgramText text{program::kName, program::kVersion, program::kHelp, program::kUsage};
    if (const int answered =
            AnswerArguments(argc, argv, text, [] { return RunSetupCheck(stdout); });
        answered >= 0)
        return answered;

    IniRegistry registry(IniRegistry::defaultPath());
    CTolvaneApp app(registry);
    UnixHostLink host;
    if (app.checkStart(host) != StartOutcome::Run)
        return 0;

    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    InstallQtMessageFilter();
    // A file size limit (ulimit -f) reached by a data-log append makes that write fail, as a
    // full disk does, instead of ending the process and every port thread with it.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SystemClock clock;
    // A port that works, but not as configured, is told once, like the port messages: in the
    // host's communication-data window (cut to its 99 bytes there), else on stderr.
    PosixSerialOpener serial(registry, [&host, &clock](std::string_view notice) {
        CommMsgToHost(host, clock, kDriverName, notice);
    });
    const TableLocation table = locateDeviceTable(registry);
    if (table.path.empty())
        return StartFailureStatus(
            "no device table: " + table.problem + ", and " + kTableVariable + " is not set", "");
    std::string tableError;
    const auto chosenTables = MakeTableFactory(table.path, tableError);
    if (!chosenTables)
        return StartFailureStatus(tableError, "");
    ChosenTableFactory& tables = *chosenTables;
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

    DialogServices services{host, clock, tables,
                            [&host](EndpointOptions options, std::string& error) {
                                return host.createEndpoint(std::move(options), error);
                            },
                            PortThreadStarter(threads, env)};
    CTolvaneDlg dialog(std::move(services), app.language(), app.title());
    std::string error;
    if (!dialog.initDialog(error))
        return StartFailureStatus(error, tables.lastError());
    QObject::connect(&dialog, &QDialog::finished, &qtApp, [] { QCoreApplication::exit(0); });
    dialog.showAtStart();
    QApplication::exec();

    dialog.releaseEndpoint();
    EndProcessIfThreadsRun(threads);
    return 0;
}
