/*
 * Looks each window title up through the host link; the communication window counts under either
 * of its two titles.
 */
#include "link/HostWindows.h"

namespace dravensil {

bool HostMainWindowExists(HostLink& host) {
    return host.findWindow(kHostMainWindowTitle).has_value();
}

bool CommWindowExists(HostLink& host) {
    return host.findWindow(kCommWindowTitleChinese).has_value() ||
           host.findWindow(kCommWindowTitleEnglish).has_value();
}

}  // namespace dravensil
