// dravensil.exe: the serial communication driver on Windows. Started by the host without
// arguments; it runs while the host's main window exists and shows its status window on
// request.
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "ProgramHelp.h"
#include "app/PortLaunch.h"
#include "app/ProgramArguments.h"
#include "app/Tolvane.h"
#include "app/win32/TolvaneDlg.h"
#include "devtable/TableLocation.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SystemClock.h"
#include "platform/TableLocation.h"
#include "platform/files/IniFiles.h"
#include "platform/win32/Win32FileStore.h"
#include "platform/win32/Win32HostLink.h"
#include "platform/win32/Win32NamedMutex.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32SerialOpener.h"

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

    SystemClock clock;
    // A port that works, but not as configured, is told once, like the port messages: in the
    // host's communication-data window (cut to its 99 bytes there), else on stderr.
    Win32SerialOpener serial(registry, [&host, &clock](std::string_view notice) {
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
    Win32MutexProvider mutexes;
    IniFiles ini;
    ReportFolder reportFolder;
    Win32FileStore files;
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

    win32::CTolvaneDlg dialog({host, clock, tables, PortThreadStarter(threads, env)},
                              app.language(), app.title());
    std::string error;
    if (!dialog.initDialog(error))
        return StartFailureStatus(error, tables.lastError());
    dialog.runModal();
    EndProcessIfThreadsRun(threads);
    return 0;
}
