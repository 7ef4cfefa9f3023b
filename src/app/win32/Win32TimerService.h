#pragma once
// Window timers on Win32: SetTimer and KillTimer on the status window, so that each timer
// arrives as WM_TIMER with its id on the window's thread.
#include <windows.h>

#include "app/TimerService.h"

namespace dravensil {

class Win32TimerService final : public TimerService {
public:
    // The window the timers belong to; set once it exists, before the first timer.
    void attach(HWND window) { window_ = window; }
    void setTimer(int id, std::uint32_t ms) override;
    void killTimer(int id) override;

private:
    HWND window_ = nullptr;
};

}  // namespace dravensil
