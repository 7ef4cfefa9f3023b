// desktop-holder: holds the Wine desktop up for a whole test run. The first window a Wine
// process makes starts the desktop process (explorer) on the X display, and that process ends
// about a second after the last program on the desktop has ended; without a holder every
// window-making test would start a desktop of its own. The holder makes one window, says
// "desktop ready" once it stands, and then sleeps until the test script ends it. When no window
// can be made (error 1400: the desktop has no display it can use) it says why and ends with 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main() {
    const HWND window = CreateWindowExW(0, L"STATIC", L"desktop-holder", WS_OVERLAPPED, 0, 0, 16,
                                        16, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "desktop-holder: no window could be made (error %lu): the Wine desktop has "
                     "no usable X display (DISPLAY=%s)\n",
                     GetLastError(), display != nullptr ? display : "");
        return 1;
    }
    std::printf("desktop ready\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
