/*
 * Checks the named mutexes of Win32MutexProvider. It covers opening only what exists and recursive
 * ownership by one thread. Waits from other threads must time out while the mutex is held and
 * succeed once it is free. An owner that ends must leave the mutex abandoned, and closing an
 * owning handle must release it. Finally, the system provider must be this kind.
 */
#include "platform/win32/Win32NamedMutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "UniqueName.h"

namespace dravensil {
namespace {

// Runs f on a thread of its own and waits for it: a Windows mutex belongs to a thread.
template <class F>
auto onOtherThread(F f) {
    // The result type must be default-constructible; the thread fills it in before join returns.
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

TEST(Win32NamedMutex, OpensOnlyWhatExistsAndSharesItByName) {
    Win32MutexProvider provider;
    const std::string name = uniqueName("dravensil-test-mutex");
    EXPECT_EQ(provider.openExisting(name), nullptr);
    auto created = provider.createOrOpen(name);
    ASSERT_NE(created, nullptr);
    auto opened = provider.openExisting(name);
    ASSERT_NE(opened, nullptr);

    ASSERT_EQ(created->wait(0), WaitResult::Acquired);
    ASSERT_EQ(created->wait(0), WaitResult::Acquired);  // recursive for its owner
    // Another thread gets nothing within 20 ms while this one owns the mutex.
    EXPECT_EQ(onOtherThread([&] { return provider.openExisting(name)->wait(20); }),
              WaitResult::Timeout);
    created->release();
    // One release after two acquisitions still leaves the mutex owned.
    EXPECT_EQ(onOtherThread([&] { return provider.openExisting(name)->wait(20); }),
              WaitResult::Timeout);
    created->release();
    created->release();  // holds none: harmless
    // Now that it is free, another thread takes it.
    EXPECT_EQ(onOtherThread([&] {
                  auto handle = provider.openExisting(name);
                  const WaitResult result = handle->wait(20);
                  handle->release();
                  return result;
              }),
              WaitResult::Acquired);
}

TEST(Win32NamedMutex, AnOwnerThatEndsLeavesItAbandoned) {
    Win32MutexProvider provider;
    const std::string name = uniqueName("dravensil-test-abandoned");
    auto handle = provider.createOrOpen(name);
    ASSERT_NE(handle, nullptr);
    std::thread([&] {
        auto owner = provider.openExisting(name);
        ASSERT_EQ(owner->wait(0), WaitResult::Acquired);
        // The handle object is leaked on purpose: the thread ends while its handle still owns.
        owner.release();
    }).join();
    // The owner's thread ended while holding the mutex. The next waiter therefore gets it with
    // Abandoned and owns it until the release below.
    EXPECT_EQ(handle->wait(1000), WaitResult::Abandoned);
    handle->release();
    EXPECT_EQ(onOtherThread([&] {
                  auto other = provider.openExisting(name);
                  const WaitResult result = other->wait(20);
                  other->release();
                  return result;
              }),
              WaitResult::Acquired);
}

TEST(Win32NamedMutex, AHandleClosedWhileOwningReleasesEveryLevel) {
    Win32MutexProvider provider;
    const std::string name = uniqueName("dravensil-test-closed");
    auto keep = provider.createOrOpen(name);
    {
        auto handle = provider.openExisting(name);
        ASSERT_EQ(handle->wait(0), WaitResult::Acquired);
        ASSERT_EQ(handle->wait(0), WaitResult::Acquired);
    }
    // The handle that acquired twice was destroyed at the end of the block, and that alone left
    // the mutex free for another thread.
    EXPECT_EQ(onOtherThread([&] {
                  const WaitResult result = keep->wait(20);
                  keep->release();
                  return result;
              }),
              WaitResult::Acquired);
}

// makeSystemMutexProvider gives a Win32MutexProvider here.
TEST(Win32NamedMutex, TheSystemProviderIsTheWin32One) {
    auto provider = makeSystemMutexProvider();
    EXPECT_NE(dynamic_cast<Win32MutexProvider*>(provider.get()), nullptr);
}

}  // namespace
}  // namespace dravensil
