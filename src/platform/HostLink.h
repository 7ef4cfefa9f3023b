#pragma once
// The host's windows as the driver reaches them: find a window by title, read its user data,
// send it copy-data records, walk windows with a named property. On Linux a "window" is a
// Unix-domain endpoint named by its title (see the user guide's host-link section).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravensil {

// A found window: the title it was found by (UTF-8) and, where the system has window handles,
// the handle (else 0). Stays valid only while the window exists.
struct WindowRef {
    std::string title;
    std::uintptr_t handle = 0;
    bool operator==(const WindowRef&) const = default;
};

// Thread safety: every member may be called from any thread.
class HostLink {
public:
    virtual ~HostLink() = default;
    // The window with exactly this title (UTF-8), if it exists now.
    virtual std::optional<WindowRef> findWindow(std::string_view title) = 0;
    // Whether the window still exists.
    virtual bool isWindow(const WindowRef& window) = 0;
    // The window's user-data value; nullopt when it is gone or does not answer.
    virtual std::optional<std::int64_t> userData(const WindowRef& window) = 0;
    // Sends a copy-data record and waits (bounded) until the receiver has handled it;
    // the handler's result, or nullopt when the window is gone or did not answer in time.
    virtual std::optional<std::int64_t> sendCopyData(const WindowRef& window, std::uint64_t dwData,
                                                     std::span<const std::uint8_t> bytes) = 0;
    // Sends a copy-data record to the window with exactly this title, looked up and sent in one
    // exchange where the system allows it. False when no window has the title; a window that
    // exists but does not answer in time counts as found.
    virtual bool sendCopyDataTo(std::string_view title, std::uint64_t dwData,
                                std::span<const std::uint8_t> bytes) {
        const std::optional<WindowRef> window = findWindow(title);
        if (!window)
            return false;
        sendCopyData(*window, dwData, bytes);
        return true;
    }
    // Asks the window to show itself and come to the top (a second start does this).
    virtual bool requestShow(const WindowRef& window) = 0;
    // Every live window, in creation order (the stand-in for z-order).
    virtual std::vector<WindowRef> windowsInZOrder() = 0;
    // Whether the window carries the named property.
    virtual bool hasProperty(const WindowRef& window, std::string_view name) = 0;
};

// What an endpoint of one's own does with incoming requests. Handlers run on the thread that
// calls Endpoint::dispatch. A handler left empty answers 0.
struct EndpointHandlers {
    // A copy-data record; the result goes back to the sender.
    std::function<std::int64_t(std::uint64_t dwData, std::span<const std::uint8_t> bytes)> copyData;
    // A show-and-bring-to-top request.
    std::function<void()> show;
};

// A window of one's own: bound under its title while the object lives; the destructor removes
// the socket file (only while it is still this endpoint's). Used by one thread at a time.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    // File descriptor that becomes readable when a request waits (for a socket notifier).
    virtual int pollFd() const = 0;
    // Handles every waiting request without blocking; returns at once when none waits. A client
    // that connects and sends nothing is dropped after a second (pollFd becomes readable for
    // that), or sooner when 64 such clients wait and another one comes; a request that has
    // arrived is always answered.
    virtual void dispatch() = 0;
};

struct EndpointOptions {
    std::string title;                    // UTF-8
    std::int64_t userData = 0;            // answered to "read user data"
    std::vector<std::string> properties;  // named properties answered as present
    EndpointHandlers handlers;
};

}  // namespace dravensil
