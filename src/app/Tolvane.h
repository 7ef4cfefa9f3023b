#pragma once
// The application object: the host's report folder, the host's language, the driver's window
// title and the start-up checks that decide whether this copy runs.
#include <cstdint>
#include <string>

#include "platform/HostConstants.h"
#include "platform/HostLink.h"
#include "platform/Registry.h"
#include "platform/TableLocation.h"

namespace dravensil {

// What start-up decided.
enum class StartOutcome {
    NoHost,            // the host's main window is missing: end silently
    ShownRunningCopy,  // a copy with this title runs: it was asked to show itself; end
    Run,               // run the status window
};

class CTolvaneApp {
public:
    // Reads the report folder; a missing value leaves it empty. A value too long for its
    // 256-byte buffer is refused (empty), with a message on standard error naming it.
    explicit CTolvaneApp(Registry& registry);

    // Looks for the host's main window, takes its language and looks for a running copy.
    StartOutcome checkStart(HostLink& host);

    const std::string& reportPath() const { return reportPath_; }
    std::uint8_t language() const { return language_; }
    std::string title() const { return driverTitle(language_); }

private:
    std::string reportPath_;     // the host's report folder, a plain prefix ending in a separator
    std::uint8_t language_ = 0;  // 0 Chinese, 1 English, other: bare title, English headers
};

}  // namespace dravensil
