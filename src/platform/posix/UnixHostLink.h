#pragma once
// The host link on Linux: windows as Unix-domain endpoints.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostLink.h"

namespace dravensil {

// Unix-domain realisation: SOCK_SEQPACKET endpoints in the runtime directory
// (KESTROVA_RUNTIME_DIR, else $XDG_RUNTIME_DIR/kestrova, else /tmp/kestrova-<uid>). The
// directory must belong to this user with no access for group or others; a directory that does
// not qualify holds no windows for the sender and is refused by createEndpoint. The sender's side
// is in UnixHostLink.cpp, the endpoint in UnixEndpoint.cpp, the directory's rules in
// HostLinkDirectory.h.
class UnixHostLink final : public HostLink {
public:
    // How long a sender waits for a window's reply, connection included.
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{5000};

    UnixHostLink();  // the directory from the environment
    explicit UnixHostLink(std::string directory,
                          std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout);
    // The directory from the environment, as above.
    static std::string defaultDirectory();
    const std::string& directory() const { return dir_; }

    // A connect closed at once, carrying nothing: no connection is kept between calls.
    std::optional<WindowRef> findWindow(std::string_view title) override;
    bool isWindow(const WindowRef& window) override;
    std::optional<std::int64_t> userData(const WindowRef& window) override;
    std::optional<std::int64_t> sendCopyData(const WindowRef& window, std::uint64_t dwData,
                                             std::span<const std::uint8_t> bytes) override;
    // One connection: a connect that fails is a window that does not exist.
    bool sendCopyDataTo(std::string_view title, std::uint64_t dwData,
                        std::span<const std::uint8_t> bytes) override;
    bool requestShow(const WindowRef& window) override;
    std::vector<WindowRef> windowsInZOrder() override;
    bool hasProperty(const WindowRef& window, std::string_view name) override;

    // Binds an endpoint of one's own, creating the directory (mode 0700) when missing and
    // replacing a stale socket file of the same title; nullptr (with a message in error) when
    // it cannot, e.g. when a live window already has the title.
    std::unique_ptr<Endpoint> createEndpoint(EndpointOptions options, std::string& error);

private:
    std::string dir_;
    std::chrono::milliseconds replyTimeout_;
};

}  // namespace dravensil
