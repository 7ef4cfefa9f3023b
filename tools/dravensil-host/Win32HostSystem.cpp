// dravensil-host on Windows: the host's windows are real top-level windows that answer
// WM_COPYDATA (Win32HostLink). Serving ends on Ctrl-C, Ctrl-Break or the console closing, and
// when one of the stand-in's windows is closed (WM_CLOSE, as taskkill without /F sends it), as
// the real host ends with its main window.
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include "HostSystem.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32HostLink.h"

namespace dravensil::host {
namespace {

// Set by the console's stop events; the serving loop waits on it.
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            SetEvent(stopEvent);
            return TRUE;
        default:
            return FALSE;
    }
}

std::string errorText(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

class Win32HostSystem final : public HostSystem {
public:
    // The records printed are UTF-8 texts; a console shows them as such.
    Win32HostSystem() { SetConsoleOutputCP(CP_UTF8); }

    HostLink& link() override { return link_; }

    std::unique_ptr<Endpoint> openWindow(EndpointOptions options, std::string& error) override {
        const std::string title = options.title;
        auto window = link_.createEndpoint(std::move(options), error);
        if (window) {
            if (const auto found = link_.findWindow(title)) {
                opened_.push_back(reinterpret_cast<HWND>(found->handle));
            }
        }
        return window;
    }

    std::string windowPlace() override { return {}; }

    bool armStop(std::string& error) override {
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (stopEvent == nullptr) {
            error = errorText("cannot create the stop event");
            return false;
        }
        if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
            error = errorText("cannot install the console handler");
            return false;
        }
        return true;
    }

    bool serveUntilStopped(const std::vector<std::unique_ptr<Endpoint>>& windows,
                           std::string& error) override {
        for (;;) {
            // Messages sent from other threads and processes (WM_COPYDATA) wake the wait too.
            const DWORD woken =
                MsgWaitForMultipleObjects(1, &stopEvent, FALSE, INFINITE, QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0) {
                return true;
            }
            if (woken != WAIT_OBJECT_0 + 1) {
                error = errorText("waiting for messages failed");
                return false;
            }
            for (const auto& window : windows) {
                window->dispatch();
            }
            for (const HWND window : opened_) {
                if (!IsWindow(window)) {
                    return true;
                }
            }
        }
    }

private:
    Win32HostLink link_;
    std::vector<HWND> opened_;
};

}  // namespace

std::unique_ptr<HostSystem> makeHostSystem() {
    return std::make_unique<Win32HostSystem>();
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    // The C library's argv is in the ANSI code page, which cannot hold every title or name.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::utf8Of(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace dravensil::host
