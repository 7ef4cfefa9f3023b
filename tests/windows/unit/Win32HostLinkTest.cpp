/*
 * Checks Win32HostLink against real windows opened with createEndpoint. It covers finding a window
 * by its exact title and reading its user data and properties. It also covers refusing a second
 * window with the same title and forgetting a window once its endpoint is gone. Copy data must
 * reach a handler and the handler's result must come back. A window nobody dispatches must make
 * the send give up.
 */
#include "platform/win32/Win32HostLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "UniqueName.h"

namespace dravensil {
namespace {

// Pumps the endpoint's messages until the future is ready (bounded).
template <class T>
T pumpUntil(Endpoint& endpoint, std::future<T>& result) {
    // Runs at most 5000 rounds of one dispatch and a 1 ms wait, so at least five seconds. If no
    // answer comes, the failure is recorded and a default T is returned so the test can continue.
    for (int i = 0; i < 5000; ++i) {
        endpoint.dispatch();
        if (result.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
            return result.get();
        }
    }
    ADD_FAILURE() << "no answer";
    return T{};
}

TEST(Win32HostLink, AWindowIsFoundByItsExactTitleAndAnswersItsData) {
    Win32HostLink link;
    const std::string title = uniqueName("\xE5\xB7\xA5\xE4\xB8\x9A test window");  // UTF-8
    EndpointOptions options;
    options.title = title;
    options.userData = 0x1234;
    options.properties = {"Kestrova_SDL_EXE"};
    std::string error;
    auto endpoint = link.createEndpoint(options, error);
    ASSERT_NE(endpoint, nullptr) << error;

    const auto found = link.findWindow(title);
    ASSERT_TRUE(found);
    EXPECT_NE(found->handle, 0U);
    // A trailing space or a missing last character makes a different title, because matching is
    // exact.
    EXPECT_FALSE(link.findWindow(title + " "));
    EXPECT_FALSE(link.findWindow(title.substr(0, title.size() - 1)));
    EXPECT_TRUE(link.isWindow(*found));
    EXPECT_EQ(link.userData(*found), 0x1234);
    EXPECT_TRUE(link.hasProperty(*found, "Kestrova_SDL_EXE"));
    EXPECT_FALSE(link.hasProperty(*found, "Other"));

    const auto windows = link.windowsInZOrder();
    EXPECT_NE(std::find(windows.begin(), windows.end(), *found), windows.end());

    // A second window with the same title is refused while the first one lives.
    EXPECT_EQ(link.createEndpoint(options, error), nullptr);
    EXPECT_NE(error.find("exists already"), std::string::npos);

    endpoint.reset();
    EXPECT_FALSE(link.isWindow(*found));
    EXPECT_FALSE(link.findWindow(title));
    // The handle of a destroyed window gives no user data.
    EXPECT_EQ(link.userData(*found), std::nullopt);
}

TEST(Win32HostLink, CopyDataReachesTheHandlerAndItsResultComesBack) {
    Win32HostLink link;
    const std::string title = uniqueName("copy-data window");
    std::uint64_t seenCode = 0;
    std::vector<std::uint8_t> seenBytes;
    EndpointOptions options;
    options.title = title;
    options.handlers.copyData = [&](std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
        seenCode = dwData;
        seenBytes.assign(bytes.begin(), bytes.end());
        return std::int64_t{77};
    };
    std::string error;
    auto endpoint = link.createEndpoint(options, error);
    ASSERT_NE(endpoint, nullptr) << error;

    // From another thread, as the driver's port threads send: the window's thread handles it.
    std::future<std::optional<std::int64_t>> sent = std::async(std::launch::async, [&] {
        // The sender has a link of its own on another thread. Its send gets its answer only when
        // this thread dispatches, which pumpUntil does.
        Win32HostLink sender;
        const std::uint8_t bytes[] = {'D', 'r', 0xB9, 0xA4, 0};
        return sender.sendCopyData(*sender.findWindow(title), 711211, bytes);
    });
    // 77 is the handler's return value coming back to the sender.
    EXPECT_EQ(pumpUntil(*endpoint, sent), 77);
    EXPECT_EQ(seenCode, 711211U);
    EXPECT_EQ(seenBytes, (std::vector<std::uint8_t>{'D', 'r', 0xB9, 0xA4, 0}));
}

TEST(Win32HostLink, AWindowThatDoesNotAnswerTimesOut) {
    Win32HostLink link(100);
    const std::string title = uniqueName("silent window");
    EndpointOptions options;
    options.title = title;
    std::string error;
    auto endpoint = link.createEndpoint(options, error);  // never dispatched
    ASSERT_NE(endpoint, nullptr) << error;
    // Starting at 1 lets the nullopt check prove that the thread assigned the send's result.
    std::optional<std::int64_t> result = 1;
    std::thread([&] { result = link.sendCopyData(*link.findWindow(title), 1, {}); }).join();
    EXPECT_EQ(result, std::nullopt);
}

}  // namespace
}  // namespace dravensil
