// dravensil: the serial communication driver. Started by the host without arguments; it runs
// while the host's main window exists and shows its status window on request.
#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "ProgramHelp.h"
#include "app/DriverServices.h"
#include "app/PortLaunch.h"
#include "app/ProgramArguments.h"
#include "app/Tolvane.h"
#include "app/qt/QtMessageFilter.h"
#include "app/qt/SetupCheck.h"
#include "app/qt/TolvaneDlg.h"
#include "platform/files/IniRegistry.h"
#include "platform/posix/UnixHostLink.h"

namespace {

// This machine's host name, written in as the leader's when this driver leads.
std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "?";
    return name;
}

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

    std::string tableError;
    std::unique_ptr<ChosenTableFactory> tables = OpenDriverTables(registry, tableError);
    if (!tables)
        return StartFailureStatus(tableError, "");
    std::unique_ptr<Leadership> leadership =
        OpenDriverLeadership(registry, HostName(), ::getpid(), tableError);
    if (!leadership && !tableError.empty())
        return StartFailureStatus(tableError, "");
    DriverServices driver(host, registry, app.reportPath(), std::move(tables));
    DialogServices services{host,
                            driver.clock,
                            *driver.tables,
                            [&host](EndpointOptions options, std::string& error) {
                                return host.createEndpoint(std::move(options), error);
                            },
                            driver.portThreadStarter(),
                            leadership != nullptr};
    CTolvaneDlg dialog(std::move(services), app.language(), app.title());
    std::string error;
    if (!dialog.initDialog(error))
        return StartFailureStatus(error, driver.tables->lastError());
    std::unique_ptr<LeadershipWatch> watch;
    if (leadership)
        watch = StartLeadershipWatch(std::move(leadership), dialog.logic(), driver,
                                     UnixHostLink::defaultDirectory() + "/" + kStandbyStateFile);
    QObject::connect(&dialog, &QDialog::finished, &qtApp, [] { QCoreApplication::exit(0); });
    dialog.showAtStart();
    QApplication::exec();

    dialog.releaseEndpoint();
    if (watch && !watch->stop(kLeadTryDeadlineMs)) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    EndProcessIfThreadsRun(driver.threads);
    return 0;
}
