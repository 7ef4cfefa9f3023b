#pragma once
// Runs a window's messages as its modal loop would, until a condition holds (bounded).
#include <windows.h>

#include <chrono>
#include <functional>

#include "app/win32/TolvaneDlg.h"

namespace dravensil {

inline bool pumpUntil(win32::CTolvaneDlg& dialog, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            dialog.handleMessage(message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

}  // namespace dravensil
