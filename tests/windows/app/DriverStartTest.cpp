// dravensil.exe as the host starts it: silent end without the host, one copy per host
// language, the second start showing the first, and the end on the host's close request.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/Tolvane.h"
#include "devtable/DevTableEditor.h"
#include "devtable/DevTableSchema.h"
#include "link/HostWindows.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32HostLink.h"
#include "unit/app/TestDevices.h"

namespace dravensil {
namespace {

using namespace std::chrono_literals;

// How long Wine may take to start or end a process: tens of seconds on a loaded machine.
constexpr auto kProcessLimit = 60s;

// The driver built beside the tests, as Wine names a path of the build machine.
std::wstring driverPath() {
    std::string path = DRAVENSIL_EXE;
    if (!path.empty() && path.front() == '/') {
        path = "Z:" + path;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
    }
    return win32::wideUtf8(path);
}

// A started driver process; ended at the end of the test if it still runs.
class Driver {
public:
    explicit Driver(const std::wstring& arguments = L"") {
        std::wstring command = L"\"" + driverPath() + L"\"" + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_) != 0;
    }
    ~Driver() {
        if (!started_)
            return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 9);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool started() const { return started_; }
    // The exit status once the process has ended within the limit; -1 when it still runs.
    long exitWithin(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != 0)
            return -1;
        DWORD status = 0;
        GetExitCodeProcess(process_.hProcess, &status);
        return static_cast<long>(status);
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A device table of one served device on a port that does not exist, named to the driver
// through KESTROVA_DEVTABLE.
class DriverStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        tablePath_ = win32::utf8Of(folder) + "dravensil-start-" +
                     std::to_string(GetCurrentProcessId()) + ".sqlite3";
        std::string error;
        ASSERT_NE(createDevTableFile(tablePath_, error), CreateResult::Failed) << error;
        auto editor = DevTableEditor::open(tablePath_, "Dravensil", error);
        ASSERT_NE(editor, nullptr) << error;
        ASSERT_TRUE(editor->replaceDevices({{1, deviceOn("\\\\.\\COM250", 1)}}));
        SetEnvironmentVariableW(L"KESTROVA_DEVTABLE", win32::wideUtf8(tablePath_).c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KESTROVA_DEVTABLE", nullptr);
        for (const char* suffix : {"", "-wal", "-shm"})
            DeleteFileW(win32::wideUtf8(tablePath_ + suffix).c_str());
    }

    std::unique_ptr<Endpoint> openHostWindow(std::int64_t language) {
        EndpointOptions options;
        options.title = std::string(kHostMainWindowTitle);
        options.userData = language;
        std::string error;
        auto window = link.createEndpoint(options, error);
        EXPECT_NE(window, nullptr) << error;
        return window;
    }

    Win32HostLink link;

private:
    std::string tablePath_;
};

TEST_F(DriverStartTest, WithoutTheHostsMainWindowTheDriverEndsSilently) {
    Driver driver;
    ASSERT_TRUE(driver.started());
    EXPECT_EQ(driver.exitWithin(kProcessLimit), 0);
    for (const int language : {0, 1, 2})
        EXPECT_FALSE(link.findWindow(driverTitle(static_cast<std::uint8_t>(language))));
}

TEST_F(DriverStartTest, SecondStartShowsTheRunningCopyAndCloseRequestEndsIt) {
    auto host = openHostWindow(1);
    ASSERT_NE(host, nullptr);
    Driver first;
    ASSERT_TRUE(first.started());
    std::optional<WindowRef> window;
    ASSERT_TRUE(waitFor([&] { return (window = link.findWindow("Dravensil-Driver")).has_value(); },
                        kProcessLimit))
        << "the status window under the English title";
    const HWND handle = reinterpret_cast<HWND>(window->handle);
    ASSERT_TRUE(waitFor([&] { return !IsWindowVisible(handle); }, 20s))
        << "hidden after its first paint";

    Driver second;
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.exitWithin(kProcessLimit), 0);
    EXPECT_TRUE(waitFor([&] { return IsWindowVisible(handle) != FALSE; }, 20s))
        << "the second start shows the first copy";
    EXPECT_EQ(first.exitWithin(0ms), -1) << "the first copy runs on";

    EXPECT_TRUE(link.sendCopyData(*window, 711214, {}));
    EXPECT_EQ(first.exitWithin(30s), 0) << "the close request ends the driver";
    EXPECT_FALSE(link.findWindow("Dravensil-Driver"));
}

TEST_F(DriverStartTest, InformationalOptionsAnswerAndEnd) {
    for (const auto& [arguments, status] : {std::pair{L" --version", 0L}, std::pair{L" --help", 0L},
                                            std::pair{L" --check", 2L}, std::pair{L" -x", 2L}}) {
        Driver driver(arguments);
        ASSERT_TRUE(driver.started());
        EXPECT_EQ(driver.exitWithin(kProcessLimit), status) << win32::utf8Of(arguments);
    }
}

}  // namespace
}  // namespace dravensil
