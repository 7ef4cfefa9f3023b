#include "app/Tolvane.h"

#include <cstdio>

#include "app/StatusWindowLogic.h"
#include "link/Traffic.h"

namespace dravensil {

CTolvaneApp::CTolvaneApp(Registry& registry) {
    std::optional<std::string> value = registry.readString(kReportPathKey, kReportPathValue);
    if (!value)
        return;
    // The stored text ends at its first zero byte, as a registry string does.
    const std::size_t zero = value->find('\0');
    if (zero != std::string::npos)
        value->resize(zero);
    if (value->size() >= kReportPathBufferSize) {
        std::fprintf(stderr,
                     "dravensil: registry value %s\\%s is %zu bytes long, more than the %zu a "
                     "report folder may have; running without a report folder\n",
                     std::string(kReportPathKey).c_str(), std::string(kReportPathValue).c_str(),
                     value->size(), kReportPathBufferSize - 1);
        return;
    }
    reportPath_ = std::move(*value);
}

StartOutcome CTolvaneApp::checkStart(HostLink& host) {
    language_ = 0;
    const std::optional<WindowRef> hostWindow = host.findWindow(kHostMainWindowTitle);
    if (!hostWindow)
        return StartOutcome::NoHost;
    language_ = static_cast<std::uint8_t>(host.userData(*hostWindow).value_or(0) & 0xFF);
    if (const std::optional<WindowRef> running = host.findWindow(title())) {
        host.requestShow(*running);
        return StartOutcome::ShownRunningCopy;
    }
    return StartOutcome::Run;
}

}  // namespace dravensil
