// host-window.exe: the host's main window for trying the Windows driver before the host
// stand-in exists, and the host's two requests to the driver's window (the options of the
// Linux stand-in dravensil-host, so that a script can take either).
//   host-window [--language N] [--seconds S]   open the main window (user data N, default 1)
//                                              for S seconds (default 600), pumping its messages
//   host-window show-driver NAME [--language N]
//                                              copy-data 2024 NAME to the driver window
//   host-window close-driver [--language N]    copy-data 711214 to the driver window
// Exit status: 0 done, 1 no driver window or the window could not be opened, 2 usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/StatusWindowLogic.h"
#include "app/Tolvane.h"
#include "link/HostWindows.h"
#include "platform/win32/Win32HostLink.h"

namespace {

using namespace dravensil;

int openMainWindow(std::int64_t language, int seconds) {
    Win32HostLink link;
    EndpointOptions options;
    options.title = std::string(kHostMainWindowTitle);
    options.userData = language;
    std::string error;
    const auto window = link.createEndpoint(options, error);
    if (!window) {
        std::fprintf(stderr, "host-window: %s\n", error.c_str());
        return 1;
    }
    std::printf("host-window ready\n");
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000u;
    while (GetTickCount64() < end) {
        window->dispatch();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return 0;
}

int sendToDriver(std::int64_t language, std::uint64_t code, std::string_view text) {
    Win32HostLink link;
    const std::string title = driverTitle(static_cast<std::uint8_t>(language));
    const auto driver = link.findWindow(title);
    if (!driver) {
        std::fprintf(stderr, "host-window: no window \"%s\"\n", title.c_str());
        return 1;
    }
    const std::string bytes(text);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.c_str());
    return link.sendCopyData(*driver, code, {data, bytes.size() + 1}) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command;
    std::string name;
    std::int64_t language = 1;
    int seconds = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--language" && i + 1 < argc) {
            language = std::atoi(argv[++i]);
        } else if (word == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (command.empty() && word == "show-driver" && i + 1 < argc) {
            command = word;
            name = argv[++i];
        } else if (command.empty() && word == "close-driver") {
            command = word;
        } else {
            std::fprintf(stderr,
                         "usage: host-window [--language N] [--seconds S]\n"
                         "       host-window show-driver NAME [--language N]\n"
                         "       host-window close-driver [--language N]\n");
            return 2;
        }
    }
    if (command == "show-driver")
        return sendToDriver(language, kShowRequestCode, name);
    if (command == "close-driver")
        return sendToDriver(language, kCloseRequestCode, "");
    return openMainWindow(language, seconds);
}
