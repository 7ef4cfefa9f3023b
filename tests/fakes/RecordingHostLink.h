#pragma once
// A host link in memory, for engine and window tests: the test adds the host's windows by title
// and reads back every copy-data record the code under test sent.
//
//   RecordingHostLink host;
//   host.addWindow("[Communications data information]......");
//   ... run the code ...
//   auto frames = host.copyDataWith(711211);
//   EXPECT_EQ(frames[0].text(), "[D0001][Dravensil][>>][0008]:...");
//
// Thread safety: every member may be called from any thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostLink.h"

namespace dravensil {

class RecordingHostLink final : public HostLink {
public:
    // One copy-data record as it reached a window.
    struct CopyData {
        std::string title;                // the receiving window
        std::uint64_t dwData = 0;         // the record code
        std::vector<std::uint8_t> bytes;  // the payload, all cbData bytes
        // The payload up to its first zero byte.
        std::string text() const;
    };
    // Handles a record; its result goes back to the sender.
    using CopyDataHandler = std::function<std::int64_t(const CopyData& record)>;

    // Adds a window; windows are kept in creation order. A title added twice is one window.
    void addWindow(std::string title, std::int64_t userData = 0,
                   std::vector<std::string> properties = {});
    // Removes a window; false when there was none of that title.
    bool removeWindow(std::string_view title);
    // Answers copy-data records with the handler's result (0 without one).
    void setCopyDataHandler(CopyDataHandler handler);

    std::vector<CopyData> copyData() const;                          // all, in order sent
    std::vector<CopyData> copyDataWith(std::uint64_t dwData) const;  // those of one code
    std::vector<std::string> showRequests() const;                   // titles asked to show
    void clearRecords();

    std::optional<WindowRef> findWindow(std::string_view title) override;
    bool isWindow(const WindowRef& window) override;
    std::optional<std::int64_t> userData(const WindowRef& window) override;
    std::optional<std::int64_t> sendCopyData(const WindowRef& window, std::uint64_t dwData,
                                             std::span<const std::uint8_t> bytes) override;
    bool requestShow(const WindowRef& window) override;
    std::vector<WindowRef> windowsInZOrder() override;
    bool hasProperty(const WindowRef& window, std::string_view name) override;

private:
    struct Window {
        std::string title;
        std::int64_t userData;
        std::vector<std::string> properties;
    };
    const Window* find(std::string_view title) const;  // caller holds mutex_

    mutable std::mutex mutex_;
    std::vector<Window> windows_;
    std::vector<CopyData> records_;
    std::vector<std::string> shows_;
    CopyDataHandler handler_;
};

}  // namespace dravensil
