/*
 * Keeps a list of windows by title and answers the HostLink calls from it, recording every
 * copy-data record and show request sent to a window that exists. Every public member takes
 * mutex_, and the private find relies on its caller already holding it. A WindowRef carries only a
 * title, so each call looks the window up again, and a ref to a removed window simply stops
 * resolving. Copy-data answers come from the test's handler, which runs outside the lock.
 */
#include "fakes/RecordingHostLink.h"

#include <algorithm>
#include <utility>

namespace dravensil {

std::string RecordingHostLink::CopyData::text() const {
    // A payload with no zero byte gives the whole payload; one that starts with a zero byte gives
    // an empty string.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

// Linear search that stops at the first match; addWindow keeps titles unique, so there is at most
// one.
const RecordingHostLink::Window* RecordingHostLink::find(std::string_view title) const {
    for (const Window& window : windows_) {
        if (window.title == title) {
            return &window;
        }
    }
    return nullptr;
}

void RecordingHostLink::addWindow(std::string title, std::int64_t userData,
                                  std::vector<std::string> properties) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated title is ignored, so the first call's userData and properties stay.
    if (find(title) == nullptr) {
        windows_.push_back(Window{std::move(title), userData, std::move(properties)});
    }
}

bool RecordingHostLink::removeWindow(std::string_view title) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [&](const Window& w) { return w.title == title; });
    if (it == windows_.end()) {
        return false;
    }
    windows_.erase(it);
    return true;
}

void RecordingHostLink::setCopyDataHandler(CopyDataHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordingHostLink::CopyData> RecordingHostLink::copyData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<RecordingHostLink::CopyData> RecordingHostLink::copyDataWith(
    std::uint64_t dwData) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CopyData> found;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(found),
                 [&](const CopyData& r) { return r.dwData == dwData; });
    return found;
}

std::vector<std::string> RecordingHostLink::showRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shows_;
}

void RecordingHostLink::clearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
    shows_.clear();
}

std::optional<WindowRef> RecordingHostLink::findWindow(std::string_view title) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (find(title) == nullptr) {
        return std::nullopt;
    }
    // The ref holds only the title, so it resolves whenever a window of that title exists,
    // including one removed and added again.
    return WindowRef{std::string(title)};
}

bool RecordingHostLink::isWindow(const WindowRef& window) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(window.title) != nullptr;
}

std::optional<std::int64_t> RecordingHostLink::userData(const WindowRef& window) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Window* found = find(window.title);
    if (found == nullptr) {
        return std::nullopt;
    }
    return found->userData;
}

std::optional<std::int64_t> RecordingHostLink::sendCopyData(const WindowRef& window,
                                                            std::uint64_t dwData,
                                                            std::span<const std::uint8_t> bytes) {
    CopyDataHandler handler;
    CopyData record;
    {
        // The window is checked, the payload recorded and the handler copied under the lock; a
        // record sent to an unknown window is neither stored nor answered.
        std::lock_guard<std::mutex> lock(mutex_);
        if (find(window.title) == nullptr) {
            return std::nullopt;
        }
        record = CopyData{window.title, dwData, {bytes.begin(), bytes.end()}};
        records_.push_back(record);
        handler = handler_;
    }
    // The handler runs after the lock is released, so it may call back into this link, for example
    // copyData or addWindow, without deadlocking; with no handler the answer is 0.
    return handler ? handler(record) : 0;
}

bool RecordingHostLink::requestShow(const WindowRef& window) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (find(window.title) == nullptr) {
        return false;
    }
    shows_.push_back(window.title);
    return true;
}

std::vector<WindowRef> RecordingHostLink::windowsInZOrder() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WindowRef> all;
    // Creation order stands in for z-order.
    for (const Window& w : windows_) {
        all.push_back(WindowRef{w.title});
    }
    return all;
}

bool RecordingHostLink::hasProperty(const WindowRef& window, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Window* found = find(window.title);
    // The property name must match exactly, and an unknown window has no properties.
    return found != nullptr && std::find(found->properties.begin(), found->properties.end(),
                                         name) != found->properties.end();
}

}  // namespace dravensil
