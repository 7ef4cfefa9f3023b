// dravensil.exe: the serial communication driver on Windows. Started by the host without
// arguments; it runs while the host's main window exists and shows its status window on
// request.
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "ProgramHelp.h"
#include "app/DriverServices.h"
#include "app/PortLaunch.h"
#include "app/ProgramArguments.h"
#include "app/Tolvane.h"
#include "app/win32/TolvaneDlg.h"
#include "platform/win32/Win32HostLink.h"
#include "platform/win32/Win32Registry.h"

namespace {

// A program of the Windows subsystem has no console: the informational options print to the
// console of the command that started them, unless their output is redirected.
void printToParentConsole() {
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    SetConsoleOutputCP(CP_UTF8);
    std::FILE* ignored = nullptr;
    ignored = std::freopen("CONOUT$", "w", stdout);
    ignored = std::freopen("CONOUT$", "w", stderr);
    static_cast<void>(ignored);
}

int refuseCheck() {
    std::fputs(
        "dravensil: --check is not available on Windows: it checks the files, device nodes and "
        "folders of a Linux set-up\n",
        stderr);
    return 2;
}

// The start-up step of the socket layer: the driver itself uses no sockets, but a start
// without a working socket layer is refused with the host's own message.
bool startSocketLayer() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) == 0)
        return true;
    MessageBoxW(nullptr, L"Windows 通信端口初始化失败。", L"Dravensil", MB_OK | MB_ICONSTOP);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dravensil;
    if (argc > 1)
        printToParentConsole();
    const ProgramText text{program::kName, program::kVersion, program::kHelp, program::kUsage};
    if (const int answered = AnswerArguments(argc, argv, text, refuseCheck); answered >= 0)
        return answered;

    Win32Registry registry;
    CTolvaneApp app(registry);
    Win32HostLink host;
    if (app.checkStart(host) != StartOutcome::Run)
        return 0;
    if (!startSocketLayer())
        return 1;

    std::string tableError;
    std::unique_ptr<ChosenTableFactory> tables = OpenDriverTables(registry, tableError);
    if (!tables)
        return StartFailureStatus(tableError, "");
    // This build reaches no PostgreSQL table, so a standby set in the registry is refused.
    if (!OpenDriverLeadership(registry, "", 0, tableError) && !tableError.empty())
        return StartFailureStatus(tableError, "");
    DriverServices driver(host, registry, app.reportPath(), std::move(tables));
    win32::CTolvaneDlg dialog({host, driver.clock, *driver.tables, driver.portThreadStarter()},
                              app.language(), app.title());
    std::string error;
    if (!dialog.initDialog(error))
        return StartFailureStatus(error, driver.tables->lastError());
    dialog.runModal();
    EndProcessIfThreadsRun(driver.threads);
    return 0;
}
