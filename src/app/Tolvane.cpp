/*
 * Decides at start-up whether this copy runs. The constructor takes the report folder from the
 * registry. checkStart finds the host's main window, takes the language from the low byte of its
 * user data, and then looks for a window that already carries this driver's title for that
 * language, so the language must be set before title() is used.
 */
#include "app/Tolvane.h"

#include <cstdio>

#include "app/StatusWindowLogic.h"
#include "link/Traffic.h"

namespace dravensil {

CTolvaneApp::CTolvaneApp(Registry& registry) {
    std::string problem;
    std::optional<std::string> value = readReportPath(registry, problem);
    if (value) {
        reportPath_ = std::move(*value);
        return;
    }
    // A missing value leaves the report folder empty silently; a value too long is told.
    if (registry.readString(kReportPathKey, kReportPathValue))
        std::fprintf(stderr, "dravensil: %s; running without a report folder\n", problem.c_str());
}

StartOutcome CTolvaneApp::checkStart(HostLink& host) {
    // Reset first, so a NoHost outcome leaves language 0.
    language_ = 0;
    const std::optional<WindowRef> hostWindow = host.findWindow(kHostMainWindowTitle);
    if (!hostWindow)
        return StartOutcome::NoHost;
    // Only the low byte is kept. For example, user data 0x0101 gives language 1, and no user data
    // gives 0.
    language_ = static_cast<std::uint8_t>(host.userData(*hostWindow).value_or(0) & 0xFF);
    if (const std::optional<WindowRef> running = host.findWindow(title())) {
        host.requestShow(*running);
        return StartOutcome::ShownRunningCopy;
    }
    return StartOutcome::Run;
}

}  // namespace dravensil
