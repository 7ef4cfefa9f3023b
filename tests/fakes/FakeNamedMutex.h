#pragma once
// Scriptable named mutexes for engine tests: each name has one FakeMutexState that answers
// waits from a script and records every wait and release, whichever handle made them.
//
//   FakeMutexProvider mutexes;
//   auto db = mutexes.mutex(kDbMutexName);    // script it before the code opens it
//   db->answerNext(WaitResult::Timeout);       // the first wait times out, later ones succeed
//   ... run the port thread with `mutexes` ...
//   EXPECT_EQ(db->waits(), (std::vector<std::uint32_t>{5000, 5000}));
//   EXPECT_EQ(db->depth(), 0);                 // every successful wait was released
//   EXPECT_EQ(db->openHandles(), 0);           // the thread closed its handle
//
// A wait takes the next queued answer, or the standing answer (Acquired unless changed) when
// the queue is empty. Nothing blocks: a Timeout answer returns at once.
//
// Thread safety: every member may be called from any thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NamedMutex.h"

namespace dravensil {

class FakeMutexState {
public:
    // One wait or release, in the order they were made.
    struct Event {
        enum class Kind { Wait, Release };
        Kind kind;                                 // which call
        std::uint32_t timeoutMs = 0;               // time-out of a wait; 0 for a release
        WaitResult answer = WaitResult::Acquired;  // what a wait answered
    };

    // Queues an answer for one future wait; queued answers are used in order.
    void answerNext(WaitResult result);
    // The answer of every wait once the queue is empty (Acquired at first).
    void answerAlways(WaitResult result);
    // Called with each wait and release once it is recorded (on the caller's thread, outside
    // the state's lock), so that a test can see what the code did while it held the mutex.
    void onEvent(std::function<void(const Event&)> observer);

    std::vector<Event> events() const;
    // The time-out of each wait, in order.
    std::vector<std::uint32_t> waits() const;
    // How many times release() was called, owned or not.
    int releases() const;
    // Ownership levels taken (Acquired or Abandoned answers) and not yet released.
    int depth() const;
    // Handles of this mutex that exist now.
    int openHandles() const;

    // Called by the handles.
    WaitResult takeWait(std::uint32_t timeoutMs);
    void takeRelease();
    void handleOpened();
    void handleClosed();

private:
    // Appends the event, then calls the observer.
    void record(const Event& event);

    mutable std::mutex mutex_;
    std::deque<WaitResult> queued_;
    WaitResult standing_ = WaitResult::Acquired;
    std::vector<Event> events_;
    std::function<void(const Event&)> observer_;
    int depth_ = 0;
    int handles_ = 0;
};

// A handle on a FakeMutexState; alone (with a state of its own) or made by FakeMutexProvider.
class FakeNamedMutex final : public NamedMutex {
public:
    explicit FakeNamedMutex(
        std::shared_ptr<FakeMutexState> state = std::make_shared<FakeMutexState>());
    ~FakeNamedMutex() override;
    FakeNamedMutex(const FakeNamedMutex&) = delete;
    FakeNamedMutex& operator=(const FakeNamedMutex&) = delete;

    WaitResult wait(std::uint32_t timeoutMs) override;
    void release() override;
    FakeMutexState& state() const { return *state_; }

private:
    std::shared_ptr<FakeMutexState> state_;
};

class FakeMutexProvider final : public MutexProvider {
public:
    // The state of the mutex of that name, made on first use; the mutex then exists for
    // openExisting.
    std::shared_ptr<FakeMutexState> mutex(const std::string& name);
    // While set, createOrOpen answers nullptr.
    void failCreateOrOpen(bool fail);
    // Names of the handles handed out by createOrOpen and openExisting, in order.
    std::vector<std::string> opened() const;

    std::unique_ptr<NamedMutex> createOrOpen(const std::string& name) override;
    // nullptr unless the name was made by mutex() or createOrOpen before.
    std::unique_ptr<NamedMutex> openExisting(const std::string& name) override;
    std::string lastError() const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeMutexState>> states_;
    std::vector<std::string> opened_;
    bool failCreate_ = false;
};

}  // namespace dravensil
