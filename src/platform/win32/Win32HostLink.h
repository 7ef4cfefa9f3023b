#pragma once
// The host's windows as real Win32 top-level windows.
#include <memory>
#include <string>

#include "platform/HostLink.h"

namespace dravensil {

// findWindow is FindWindowW by exact title; userData is GetWindowLongPtrW(GWLP_USERDATA);
// sendCopyData is SendMessageTimeoutW(WM_COPYDATA) bounded by the reply time-out; requestShow
// is ShowWindow and SetForegroundWindow; windowsInZOrder is EnumWindows (top first);
// hasProperty is GetPropW. Titles and property names are UTF-8 here, UTF-16 on the system.
class Win32HostLink final : public HostLink {
public:
    static constexpr unsigned kDefaultReplyTimeoutMs = 5000;
    explicit Win32HostLink(unsigned replyTimeoutMs = kDefaultReplyTimeoutMs);

    std::optional<WindowRef> findWindow(std::string_view title) override;
    bool isWindow(const WindowRef& window) override;
    std::optional<std::int64_t> userData(const WindowRef& window) override;
    std::optional<std::int64_t> sendCopyData(const WindowRef& window, std::uint64_t dwData,
                                             std::span<const std::uint8_t> bytes) override;
    bool requestShow(const WindowRef& window) override;
    std::vector<WindowRef> windowsInZOrder() override;
    bool hasProperty(const WindowRef& window, std::string_view name) override;

    // A hidden top-level window of one's own with the options' title, user data and properties,
    // owned by the calling thread, whose messages Endpoint::dispatch pumps. WM_COPYDATA goes to
    // handlers.copyData; being shown (WM_SHOWWINDOW) to handlers.show. nullptr with a message in
    // error when the window cannot be made or a window of that title exists already.
    std::unique_ptr<Endpoint> createEndpoint(EndpointOptions options, std::string& error);

private:
    unsigned replyTimeoutMs_;
};

}  // namespace dravensil
