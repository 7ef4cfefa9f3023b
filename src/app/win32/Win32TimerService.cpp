/*
 * Forwards each timer call to the attached window, passing the integer id as the timer identifier.
 */
#include "app/win32/Win32TimerService.h"

namespace dravensil {

void Win32TimerService::setTimer(int id, std::uint32_t ms) {
    SetTimer(window_, static_cast<UINT_PTR>(id), ms, nullptr);
}

void Win32TimerService::killTimer(int id) {
    KillTimer(window_, static_cast<UINT_PTR>(id));
}

}  // namespace dravensil
