// dravensil-host.exe run as the host would be, checked through the driver's own Win32 host link:
// the windows the driver finds, their user data and property, records into the host's windows,
// and close-driver / show-driver into a driver window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "platform/win32/Win32HostLink.h"
#include "platform/win32/Win32NamedMutex.h"

namespace dravensil {
namespace {

using std::chrono::seconds;

const std::string kHost = DRAVENSIL_HOST_EXE;
const std::string kMainWindow =
    "\xE5\xB7\xA5\xE4\xB8\x9A\xE6\x95\xB0\xE6\x8D\xAE\xE7\x9B\x91\xE6"
    "\x8E\xA7\xE7\xB3\xBB\xE7\xBB\x9F...";  // 工业数据监控系统...
const std::string kEventWindow = "Kestrova\xE4\xBA\x8B\xE4\xBB\xB6\xE7\xAA\x97\xE5\x8F\xA3";

TEST(Win32HostStandIn, OpensTheWindowsTheDriverLooksForAndPrintsTheirRecords) {
    ChildProcess host(kHost, {"--language", "1", "--comm-window", "en", "--event-window"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForOutput("dravensil-host ready\n", seconds(30))) << host.output();

    Win32HostLink link;
    const auto main = link.findWindow(kMainWindow);
    ASSERT_TRUE(main);
    EXPECT_EQ(link.userData(*main), 1);  // the language, read as the driver reads it

    // The driver finds the event window by its property, walking the windows in z-order.
    const auto windows = link.windowsInZOrder();
    const auto event = std::find_if(windows.begin(), windows.end(), [&](const WindowRef& window) {
        return link.hasProperty(window, "Kestrova_SDL_EXE");
    });
    ASSERT_NE(event, windows.end());
    EXPECT_EQ(event->title, kEventWindow);
    EXPECT_FALSE(link.hasProperty(*main, "Kestrova_SDL_EXE"));

    const auto comm = link.findWindow("[Communications data information]......");
    ASSERT_TRUE(comm);
    // A frame record as the driver sends it: GBK text ("通讯" here), CR LF, zero-terminated.
    const std::vector<std::uint8_t> frame{'[',  'D', '1', ']', 0xCD, 0xA8, 0xD1,
                                          0xB6, ' ', '0', '1', '\r', '\n', 0};
    EXPECT_EQ(link.sendCopyData(*comm, 711211, frame), 1);
    std::vector<std::uint8_t> record(132, 0);
    const std::string line = "2025-03-05 alarm";
    std::copy(line.begin(), line.end(), record.begin() + 100);
    EXPECT_EQ(link.sendCopyData(*event, 10001, record), 1);
    EXPECT_TRUE(host.waitForOutput("[10001] 132 bytes: 2025-03-05 alarm\n", seconds(10)));
    EXPECT_NE(host.output().find("[711211] [D1]\xE9\x80\x9A\xE8\xAE\xAF 01\n"), std::string::npos)
        << host.output();

    // The host's named mutexes exist while it runs.
    Win32MutexProvider mutexes;
    EXPECT_NE(mutexes.openExisting("Kestrova_DBMutex"), nullptr);
    EXPECT_NE(mutexes.openExisting("Kestrova_SDL_EXE"), nullptr);

    // Closing its main window ends the host, and its windows go with it.
    PostMessageW(reinterpret_cast<HWND>(main->handle), WM_CLOSE, 0, 0);
    EXPECT_EQ(host.waitForExit(seconds(10)), 0U) << host.output();
    EXPECT_FALSE(link.findWindow(kMainWindow));
    EXPECT_FALSE(link.isWindow(*comm));
    EXPECT_EQ(mutexes.openExisting("Kestrova_DBMutex"), nullptr);
}

// A driver window of the test's own, recording what reaches it.
struct DriverWindow {
    explicit DriverWindow(const std::string& title) {
        EndpointOptions options;
        options.title = title;
        options.handlers.copyData = [this](std::uint64_t dwData,
                                           std::span<const std::uint8_t> bytes) {
            codes.push_back(dwData);
            payloads.emplace_back(bytes.begin(), bytes.end());
            return std::int64_t{1};
        };
        std::string error;
        endpoint = link.createEndpoint(options, error);
        EXPECT_NE(endpoint, nullptr) << error;
    }
    // Runs dravensil-host with the arguments, pumping this window's messages; its exit code.
    std::optional<DWORD> runHost(const std::vector<std::string>& arguments) {
        ChildProcess host(kHost, arguments);
        const auto code = host.waitForExit(seconds(30), [this] { endpoint->dispatch(); });
        output = host.output();
        return code;
    }

    Win32HostLink link;
    std::unique_ptr<Endpoint> endpoint;
    std::vector<std::uint64_t> codes;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::string output;
};

TEST(Win32HostStandIn, SendsTheDriverWindowItsCloseAndShowRequests) {
    DriverWindow driver("Dravensil-Driver");  // the driver's title under language 1
    ASSERT_NE(driver.endpoint, nullptr);

    EXPECT_EQ(driver.runHost({"close-driver", "--language", "1"}), 0U) << driver.output;
    ASSERT_EQ(driver.codes, (std::vector<std::uint64_t>{711214}));
    EXPECT_TRUE(driver.payloads[0].empty());

    // Without --language every title is tried; the name goes as GBK, from a UTF-16 command line.
    EXPECT_EQ(driver.runHost({"show-driver", "\xE6\xB5\x8B\xE8\xAF\x95"}), 0U) << driver.output;
    ASSERT_EQ(driver.codes.size(), 2U);
    EXPECT_EQ(driver.codes[1], 2024U);
    EXPECT_EQ(driver.payloads[1], (std::vector<std::uint8_t>{0xB2, 0xE2, 0xCA, 0xD4, 0}));

    // Another language's title is not this window.
    EXPECT_EQ(driver.runHost({"close-driver", "--language", "0"}), 1U);
    EXPECT_NE(driver.output.find("no driver window"), std::string::npos) << driver.output;
    EXPECT_EQ(driver.runHost({"close-driver", "--language", "one"}), 2U);
    EXPECT_EQ(driver.codes.size(), 2U);
}

}  // namespace
}  // namespace dravensil
