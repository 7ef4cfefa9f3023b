// dravensil-host as a separate process: its windows, the records it prints, its driver commands
// and its clean exit.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "platform/HostLink.h"
#include "platform/TextCodec.h"
#include "platform/posix/UnixHostLink.h"

// The test's own environment, which Child copies into each host it starts.
extern char** environ;

namespace dravensil {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kHostBinary = std::string(DRAVENSIL_BIN_DIR) + "/dravensil-host";
// Title the tests look up as the host's main window; the same text is used with findWindow and
// with WindowRef.
const std::string kMainTitle = "工业数据监控系统...";

// A child process with its stdout on a pipe.
class Child {
public:
    // Runs kHostBinary with args. The child's stdout goes to a pipe and stdin and stderr are
    // inherited. The child gets the test's environment with KESTROVA_RUNTIME_DIR replaced by
    // runtimeDir, so every host started in one test, and the test's own UnixHostLink, work in the
    // same runtime directory.
    Child(const std::vector<std::string>& args, const std::string& runtimeDir) {
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        ::posix_spawn_file_actions_addclose(&actions, pipeFds[1]);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // 21 is the length of "KESTROVA_RUNTIME_DIR=", so this drops any inherited value
            // before the test's own is appended.
            if (std::strncmp(*e, "KESTROVA_RUNTIME_DIR=", 21) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("KESTROVA_RUNTIME_DIR=" + runtimeDir);
        // envp and argv point into the strings of env and argStore, so both vectors must live
        // until posix_spawn has returned.
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // argv[0] is the binary path, followed by the caller's arguments.
        std::vector<std::string> argStore{kHostBinary};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        EXPECT_EQ(
            ::posix_spawn(&pid_, kHostBinary.c_str(), &actions, nullptr, argv.data(), envp.data()),
            0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    // Kills and reaps the child only when waitExit has not already reaped it, so a finished pid is
    // never signalled.
    ~Child() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads stdout until the text appears; false when it does not within the time.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 5s) {
        const auto deadline = itest::deadlineAfter(limit);
        // output_ keeps every byte read so far, so text printed before an earlier call still
        // matches and a repeated search returns true at once.
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{out_, POLLIN, 0};
            // The poll timeout is the time left until the stretched deadline. Timeout and poll
            // errors both count as the text not coming.
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            // 0 means the child closed its stdout, for example by exiting, so the text can no
            // longer arrive.
            if (got <= 0) {
                return false;
            }
            output_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The exit code, or nullopt when the process does not end in time or ends by a signal.
    std::optional<int> waitExit(std::chrono::milliseconds limit = 5s) {
        const auto deadline = itest::deadlineAfter(limit);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG lets the loop check the deadline every 10 ms instead of blocking in waitpid.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                if (WIFEXITED(status)) {
                    return WEXITSTATUS(status);
                }
                // A child ended by a signal is still marked reaped, but it gives nullopt, the same
                // as a timeout.
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    void signal(int number) { ::kill(pid_, number); }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string output_;
};

// GBK bytes of a UTF-8 literal; a failed conversion is reported as a test failure naming the text.
std::vector<std::uint8_t> gbkBytes(const std::string& utf8) {
    const auto gbk = utf8ToGbk(utf8);
    EXPECT_TRUE(gbk) << utf8;
    return {gbk->begin(), gbk->end()};
}

class HostStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX, so each test gets its own directory and runtime path. The
        // fixture does not create the run subfolder itself.
        char pattern[] = "/tmp/khs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        runtime_ = dir_ + "/run";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
    std::string runtime_;
};

TEST_F(HostStandInTest, OpensHostWindowsPrintsRecordsAndClosesOnSigterm) {
    const std::string logPath = dir_ + "/comm.log";
    // Language 1 shows up below as userData 1 of the main window, and "en" selects the English
    // communication-window title.
    Child host({"--language", "1", "--comm-window", "en", "--comm-log", logPath, "--event-window"},
               runtime_);
    ASSERT_TRUE(host.waitForOutput("dravensil-host ready\n")) << host.output();

    UnixHostLink link(runtime_);
    const auto main = link.findWindow(kMainTitle);
    ASSERT_TRUE(main);
    EXPECT_EQ(link.userData(*main), 1);
    // With an English communication window, the window under the other title must not exist.
    EXPECT_FALSE(link.findWindow("[通讯数据信息]......"));
    const auto comm = link.findWindow("[Communications data information]......");
    ASSERT_TRUE(comm);

    // The frame is sent with CRLF line ends and a closing NUL. The expected output has plain LF
    // and starts with the dwData in brackets.
    const std::string frameText = "[D0001][Dravensil][<<][0003]:\r\n 01 03 14 \r\n";
    std::vector<std::uint8_t> frame(frameText.begin(), frameText.end());
    frame.push_back(0);
    EXPECT_EQ(link.sendCopyData(*comm, 711211, frame), 1);
    EXPECT_TRUE(host.waitForOutput("[711211] [D0001][Dravensil][<<][0003]:\n 01 03 14 \n"))
        << host.output();

    std::vector<std::uint8_t> message = gbkBytes("[Dravensil]串口打开失败");
    // The GBK text is padded with zeros to 100 bytes; the expected line ends at the text, without
    // the padding.
    message.resize(100, 0);
    EXPECT_EQ(link.sendCopyData(*comm, 711212, message), 1);
    EXPECT_TRUE(host.waitForOutput("[711212] [Dravensil]串口打开失败\n")) << host.output();

    std::optional<WindowRef> eventWindow;
    // The event window is found by its property, not by a title.
    for (const auto& window : link.windowsInZOrder()) {
        if (link.hasProperty(window, "Kestrova_SDL_EXE")) {
            eventWindow = window;
            break;
        }
    }
    ASSERT_TRUE(eventWindow);
    // A 210-byte event with its text at offset 100. The expected line gives the total size, 210,
    // and then only the text.
    std::vector<std::uint8_t> event(210, 0);
    const auto line = gbkBytes("ST1|2021-3-5 14:7:9|250|17|高|12|");
    std::copy(line.begin(), line.end(), event.begin() + 100);
    EXPECT_EQ(link.sendCopyData(*eventWindow, 10001, event), 1);
    EXPECT_TRUE(host.waitForOutput("[10001] 210 bytes: ST1|2021-3-5 14:7:9|250|17|高|12|\n"))
        << host.output();

    // The two communication records must also be in the --comm-log file.
    std::stringstream logged;
    logged << std::ifstream(logPath).rdbuf();
    EXPECT_NE(logged.str().find("[711211] [D0001][Dravensil][<<][0003]:\n 01 03 14 \n"),
              std::string::npos);
    EXPECT_NE(logged.str().find("[711212] [Dravensil]串口打开失败\n"), std::string::npos);

    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_FALSE(link.findWindow(kMainTitle));
    EXPECT_TRUE(link.windowsInZOrder().empty());
    // The windows are gone; the named mutexes stay, as nobody removes them.
    std::vector<std::string> left;
    // After the shutdown, "mutex" must be the only entry left in the runtime directory.
    for (const auto& entry : fs::directory_iterator(runtime_))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mutex"});
}

TEST_F(HostStandInTest, SecondHostWithSameWindowsIsRefused) {
    Child first({"--language", "0"}, runtime_);
    ASSERT_TRUE(first.waitForOutput("dravensil-host ready\n"));
    Child second({"--language", "1"}, runtime_);
    // The second host finds the first one's windows in the same runtime directory and exits with
    // 1.
    EXPECT_EQ(second.waitExit(), 1);
    UnixHostLink link(runtime_);
    // userData 0 is the first host's --language 0, so the refused host changed nothing.
    EXPECT_EQ(link.userData(WindowRef{kMainTitle}), 0);
    // SIGINT ends the host with status 0, just as SIGTERM does.
    first.signal(SIGINT);
    EXPECT_EQ(first.waitExit(), 0);
}

// A driver window of the test's own that records the requests it gets.
class DriverWindow {
public:
    DriverWindow(UnixHostLink& link, const std::string& title) {
        EndpointOptions options;
        options.title = title;
        // Every request is stored as dwData and raw bytes under lock_ and answered with 0, because
        // received() reads the list from the test thread.
        options.handlers.copyData = [this](std::uint64_t dwData,
                                           std::span<const std::uint8_t> bytes) {
            std::lock_guard guard(lock_);
            received_.emplace_back(dwData, std::string(bytes.begin(), bytes.end()));
            return std::int64_t{0};
        };
        std::string error;
        endpoint_ = link.createEndpoint(options, error);
        EXPECT_TRUE(endpoint_) << error;
        // The 20 ms poll timeout bounds how long the destructor waits for the thread to see stop_.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd entry{endpoint_->pollFd(), POLLIN, 0};
                if (::poll(&entry, 1, 20) > 0) {
                    endpoint_->dispatch();
                }
            }
        });
    }
    // The thread is joined before the members are destroyed, so dispatch() is never running on a
    // destroyed endpoint.
    ~DriverWindow() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy, so the caller can read it without holding lock_.
    std::vector<std::pair<std::uint64_t, std::string>> received() {
        std::lock_guard guard(lock_);
        return received_;
    }

private:
    std::unique_ptr<Endpoint> endpoint_;
    std::mutex lock_;
    std::vector<std::pair<std::uint64_t, std::string>> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(HostStandInTest, DriverCommandsReachTheDriverWindow) {
    UnixHostLink link(runtime_);
    {
        DriverWindow driver(link, "Dravensil-Driver");
        Child show({"show-driver", "Dravensil"}, runtime_);
        EXPECT_EQ(show.waitExit(), 0);
        Child close({"close-driver"}, runtime_);
        EXPECT_EQ(close.waitExit(), 0);
        Child otherLanguage({"close-driver", "--language", "0"}, runtime_);
        // With --language 0 the command exits 1, and the size check below shows it sent the driver
        // window nothing.
        EXPECT_EQ(otherLanguage.waitExit(), 1);

        const auto received = driver.received();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].first, 2024u);
        // show-driver sends code 2024 with the name and its closing NUL, 10 bytes for "Dravensil";
        // close-driver sends 711214 with no payload.
        EXPECT_EQ(received[0].second, std::string("Dravensil", 10));
        EXPECT_EQ(received[1].first, 711214u);
        EXPECT_TRUE(received[1].second.empty());
    }
    // Once the driver window is gone, close-driver exits 1, and show-driver without a name exits
    // 2.
    Child noDriver({"close-driver"}, runtime_);
    EXPECT_EQ(noDriver.waitExit(), 1);
    Child usage({"show-driver"}, runtime_);
    EXPECT_EQ(usage.waitExit(), 2);
}

}  // namespace
}  // namespace dravensil
