/*
 * Runs the POSIX named mutex provider against real files in a temporary host-link directory. Every
 * handle of one name, from createOrOpen or openExisting, reaches one recursive mutex, whether in
 * another thread or in a forked child. The fixture makes the directory before the provider is
 * built over it and removes it after each test. waitFromOtherThread reports what a separate
 * thread's own handle gets, and releases whatever it took so the next check starts from the same
 * state. Further tests cover mappings in /proc/self/maps, abandonment by a dead process, names
 * with slashes, file modes and the text of lastError.
 */
#include "platform/NamedMutex.h"
#include "platform/posix/PosixNamedMutex.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dravensil {
namespace {

// Each test has a host-link directory of its own, removed with its mutex files afterwards, so
// tests may run in parallel; names of their own (process id and test name) as well.
class NamedMutexTest : public testing::Test {
protected:
    // The process id keeps test processes running side by side apart, and the test name keeps
    // tests apart. The suffix lets one test make two related names.
    std::string uniqueName(const std::string& suffix = "") {
        return "test-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
    }
    // mkdtemp replaces the six X's with a unique suffix and creates the directory with mode 0700.
    // It throws rather than asserting because it runs in a member initialiser, where gtest
    // assertions cannot return.
    static std::string makeDirectory() {
        std::string pattern = std::filesystem::temp_directory_path() / "mutex-test-XXXXXX";
        // mkdtemp writes the chosen name back into pattern, so the returned string names the
        // created directory.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        return pattern;
    }
    // Removing the whole directory also takes away every mutex file the test made in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The answer of a wait made by another thread on its own handle.
    static WaitResult waitFromOtherThread(PosixMutexProvider& provider, const std::string& name,
                                          std::uint32_t timeoutMs) {
        // launch::async forces a new thread, so ownership checks see a thread other than the
        // caller. The lambda's reference captures stay valid because get() waits for it to finish.
        return std::async(
                   std::launch::async,
                   [&] {
                       // A handle of its own leaves the caller's handles and their recursion
                       // levels untouched. It is null when this provider's directory holds no file
                       // for the name.
                       auto handle = provider.openExisting(name);
                       if (!handle) {
                           return WaitResult::Failed;
                       }
                       const WaitResult result = handle->wait(timeoutMs);
                       // Both Acquired and Abandoned give ownership, so releasing here leaves the
                       // mutex as it was before the call.
                       if (result == WaitResult::Acquired || result == WaitResult::Abandoned) {
                           handle->release();
                       }
                       return result;
                   })
            .get();
    }

    // dir_ is declared before provider_, so it is initialised first and the provider is built over
    // a directory that already exists.
    std::string dir_ = makeDirectory();
    PosixMutexProvider provider_{dir_};
};

TEST_F(NamedMutexTest, OpenExistingNeedsACreatedMutex) {
    const std::string name = uniqueName();
    // Only createOrOpen creates; before it, openExisting finds no file and gives null.
    EXPECT_EQ(provider_.openExisting(name), nullptr);
    auto created = provider_.createOrOpen(name);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(provider_.openExisting(name), nullptr);
    EXPECT_NE(provider_.createOrOpen(name), nullptr);  // opens the one that exists
}

TEST_F(NamedMutexTest, HandlesOfOneNameShareOneRecursiveMutex) {
    const std::string name = uniqueName();
    auto mutex = provider_.createOrOpen(name);
    ASSERT_NE(mutex, nullptr);
    // Each acquisition by the owning thread adds a level, so two releases are needed before
    // another thread can take it.
    EXPECT_EQ(mutex->wait(0), WaitResult::Acquired);
    EXPECT_EQ(mutex->wait(0), WaitResult::Acquired);  // the owner may take it again
    // The 20 ms timeout bounds the other thread's wait, so a held mutex shows up as Timeout rather
    // than a hang.
    EXPECT_EQ(waitFromOtherThread(provider_, name, 20), WaitResult::Timeout);
    mutex->release();
    EXPECT_EQ(waitFromOtherThread(provider_, name, 20), WaitResult::Timeout);  // one level left
    mutex->release();
    EXPECT_EQ(waitFromOtherThread(provider_, name, 20), WaitResult::Acquired);
}

// The lines of this process's memory map that map the file.
int mappingsOf(const std::string& file) {
    // /proc/self/maps puts the mapped file's path last on each line, so a suffix match counts the
    // regions that map that file.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= file.size() &&
            line.compare(line.size() - file.size(), file.size(), file) == 0)
            ++count;
    }
    return count;
}

TEST_F(NamedMutexTest, HandlesOfOneNameMapItOnceUntilTheLastCloses) {
    const std::string name = uniqueName();
    auto first = provider_.createOrOpen(name);
    auto second = provider_.createOrOpen(name);
    auto third = provider_.openExisting(name);
    ASSERT_TRUE(first && second && third);
    // Three handles of one name give a single mapping, so they share one mapped mutex rather than
    // mapping it once each.
    EXPECT_EQ(mappingsOf(provider_.fileOf(name)), 1);

    // A handle closed while another one of the same thread holds the mutex leaves it held.
    ASSERT_EQ(first->wait(0), WaitResult::Acquired);
    second.reset();
    // The Timeout shows that first still holds the mutex after second was closed.
    EXPECT_EQ(waitFromOtherThread(provider_, name, 20), WaitResult::Timeout);
    first->release();
    EXPECT_EQ(third->wait(0), WaitResult::Acquired);
    third->release();

    first.reset();
    third.reset();
    // Once the last handle closes, the file is no longer mapped.
    EXPECT_EQ(mappingsOf(provider_.fileOf(name)), 0);
    auto again = provider_.createOrOpen(name);
    ASSERT_NE(again, nullptr);
    // Reopening maps it again, and the mutex is free because the last holder released it before
    // closing.
    EXPECT_EQ(mappingsOf(provider_.fileOf(name)), 1);
    EXPECT_EQ(again->wait(0), WaitResult::Acquired);
    again->release();
}

TEST_F(NamedMutexTest, ReleaseWithoutOwnershipIsHarmless) {
    const std::string name = uniqueName();
    auto mutex = provider_.createOrOpen(name);
    ASSERT_NE(mutex, nullptr);
    mutex->release();  // never owned
    // The earlier release of a mutex it never owned did not keep this acquisition from succeeding.
    ASSERT_EQ(mutex->wait(0), WaitResult::Acquired);
    // another thread's release does not take the ownership away
    std::async(std::launch::async, [&] { provider_.openExisting(name)->release(); }).get();
    // The other thread's release changed nothing: the mutex is still held here.
    EXPECT_EQ(waitFromOtherThread(provider_, name, 20), WaitResult::Timeout);
    mutex->release();
    mutex->release();  // one release too many
    // The surplus release left the mutex usable by others.
    EXPECT_EQ(waitFromOtherThread(provider_, name, 20), WaitResult::Acquired);
}

TEST_F(NamedMutexTest, AHolderProcessThatDiesLeavesItAbandoned) {
    const std::string name = uniqueName();
    auto mutex = provider_.createOrOpen(name);
    ASSERT_NE(mutex, nullptr);
    // The child opens the mutex through a provider of its own over the same directory, so it
    // contends as a separate process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto own = PosixMutexProvider(dir_).openExisting(name);
        const bool locked = own && own->wait(1000) == WaitResult::Acquired;
        ::_exit(locked ? 0 : 1);  // ends without releasing
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 confirms that the child held the mutex when it ended.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The next waiter is told Abandoned, and still becomes the owner, which is why it releases
    // next.
    EXPECT_EQ(mutex->wait(1000), WaitResult::Abandoned);
    mutex->release();
    // made consistent: usable as before
    EXPECT_EQ(mutex->wait(0), WaitResult::Acquired);
    mutex->release();
    EXPECT_EQ(waitFromOtherThread(provider_, name, 20), WaitResult::Acquired);
}

TEST_F(NamedMutexTest, ConcurrentCreatorsGetOneMutexThatExcludes) {
    const std::string name = uniqueName();
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    // Each handle maps the mutex at an address of its own, which a race detector cannot relate;
    // the counter is atomic for it, but its read and write are separate, so only the named
    // mutex keeps increments from being lost.
    std::atomic<long> counter{0};
    // Every worker waits on the shared future, so all their createOrOpen calls race to create the
    // file at once.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&, start] {
            start.wait();
            // A provider and handle per thread is what makes this a test of concurrent creation as
            // well as of exclusion.
            PosixMutexProvider provider(dir_);
            auto mutex = provider.createOrOpen(name);
            if (!mutex) {
                return false;
            }
            for (int i = 0; i < kRounds; ++i) {
                if (mutex->wait(5000) != WaitResult::Acquired) {
                    return false;
                }
                // The load, yield and store form a read-modify-write that is not atomic. The yield
                // widens the gap, so any lapse in exclusion loses increments.
                const long seen = counter.load(std::memory_order_relaxed);
                std::this_thread::yield();
                counter.store(seen + 1, std::memory_order_relaxed);
                mutex->release();
            }
            return true;
        }));
    }
    go.set_value();
    for (auto& worker : workers) {
        EXPECT_TRUE(worker.get());
    }
    // 6 threads × 300 rounds give exactly 1800 only if no two increments overlapped.
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(NamedMutexTest, AnyNameIsUsableAndKeptApart) {
    // One name holds a slash, the other the percent-escape of a slash. The test needs them to be
    // two distinct mutexes.
    const std::string slash = uniqueName("/a");
    const std::string escaped = uniqueName("%2Fa");
    auto first = provider_.createOrOpen(slash);
    auto second = provider_.createOrOpen(escaped);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->wait(0), WaitResult::Acquired);
    // The escaped name is free while the slash name is held, so the two names did not reach one
    // file.
    EXPECT_EQ(waitFromOtherThread(provider_, escaped, 20), WaitResult::Acquired);
    EXPECT_EQ(waitFromOtherThread(provider_, slash, 20), WaitResult::Timeout);
    first->release();
}

TEST_F(NamedMutexTest, TheFileIsPrivateToTheUserInTheHostLinkDirectory) {
    const std::string name = uniqueName();
    // With the directory gone, createOrOpen must create it and its mutex folder itself, so the
    // modes checked are the ones it sets.
    std::filesystem::remove(dir_);
    auto mutex = provider_.createOrOpen(name);
    ASSERT_NE(mutex, nullptr) << provider_.lastError();
    // The file lies in a "mutex" folder of the host-link directory, named by the mutex name
    // unchanged.
    EXPECT_EQ(provider_.fileOf(name), dir_ + "/mutex/" + name);
    for (const auto& [path, mode] : {std::pair{dir_, 0700U}, std::pair{dir_ + "/mutex", 0700U},
                                     std::pair{provider_.fileOf(name), 0600U}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Only the permission bits are compared: 0700 for both folders and 0600 for the file.
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
}

// Two host sessions (two host-link directories: two users, or a test beside the plant's host)
// never share or block each other's mutex of one name.
TEST_F(NamedMutexTest, OtherHostLinkDirectoriesHaveMutexesOfTheirOwn) {
    const std::string name = uniqueName();
    // A second directory stands for another host session.
    const std::string otherDir = makeDirectory();
    PosixMutexProvider other(otherDir);
    auto mine = provider_.createOrOpen(name);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->wait(0), WaitResult::Acquired);
    // A mutex created under one directory cannot be found through the other.
    EXPECT_EQ(other.openExisting(name), nullptr);
    // Failed comes from the helper's openExisting finding nothing there.
    EXPECT_EQ(waitFromOtherThread(other, name, 20), WaitResult::Failed);
    // Creating it there makes a separate mutex, which a thread takes at once while mine is still
    // held.
    auto theirs = other.createOrOpen(name);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(std::async(std::launch::async,
                         [&] {
                             const WaitResult result = theirs->wait(20);
                             theirs->release();
                             return result;
                         })
                  .get(),
              WaitResult::Acquired);
    mine->release();
    // TearDown only removes dir_, so this directory is removed here.
    std::filesystem::remove_all(otherDir);
}

// Every failure names the file, its owner and mode (or its folder's), and the fix.
TEST_F(NamedMutexTest, AFailureNamesTheFileItsOwnerAndModeAndTheFix) {
    const std::string name = uniqueName();
    const std::string file = provider_.fileOf(name);
    // The messages name the file's owner by user name, so the effective user's name is looked up
    // for comparison.
    const std::string me = ::getpwuid(::geteuid())->pw_name;
    struct Case {
        const char* what;
        std::function<std::unique_ptr<NamedMutex>()> attempt;
        std::vector<std::string> told;
    };
    // The cases run in order and build on each other: no file, then a 3-byte plain file with mode
    // 0640, then a plain file where the folder should be.
    const Case cases[] = {
        {"missing",
         [&] { return provider_.openExisting(name); },
         {"cannot open the named mutex file " + file + ": it does not exist",
          "fix: start the host"}},
        {"not a mutex",
         [&] {
             // The first case left no folder, so it is created before the file is written.
             std::filesystem::create_directories(dir_ + "/mutex");
             std::ofstream(file) << "abc";
             ::chmod(file.c_str(), 0640);
             return provider_.createOrOpen(name);
         },
         {"cannot open the named mutex file " + file + ": it is not a finished named mutex",
          "owner " + me + ", mode 0640, 3 bytes", "fix: when no host runs, remove it (rm " + file}},
        {"folder that is a file",
         [&] {
             // remove_all also removes the previous case's file along with the folder.
             std::filesystem::remove_all(dir_ + "/mutex");
             std::ofstream(dir_ + "/mutex") << "x";
             return provider_.createOrOpen(name);
         },
         {"cannot create the named mutex file " + file, "(folder " + dir_ + "/mutex: owner " + me,
          "fix: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.attempt(), nullptr);
        // Each expected piece only has to appear somewhere in lastError; on a mismatch the whole
        // text is printed.
        for (const std::string& text : c.told)
            EXPECT_NE(provider_.lastError().find(text), std::string::npos) << text << "\n"
                                                                           << provider_.lastError();
    }
}

}  // namespace
}  // namespace dravensil
