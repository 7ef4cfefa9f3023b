/*
 * Fakes named mutexes for tests. FakeMutexState keeps, under its own lock, the answer script, the
 * event log, the ownership depth and the count of open handles. Each FakeNamedMutex forwards wait
 * and release to its shared state, raising the handle count on construction and lowering it on
 * destruction. FakeMutexProvider maps each name to one shared state, made on first use by mutex()
 * or createOrOpen, and logs the name of every handle it hands out.
 */
#include "fakes/FakeNamedMutex.h"

#include <utility>

namespace dravensil {

void FakeMutexState::answerNext(WaitResult result) {
    const std::lock_guard lock(mutex_);
    queued_.push_back(result);
}

void FakeMutexState::answerAlways(WaitResult result) {
    const std::lock_guard lock(mutex_);
    standing_ = result;
}

void FakeMutexState::onEvent(std::function<void(const Event&)> observer) {
    const std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// The observer is copied under the lock and called after it is dropped. This lets an observer call
// events() or other members without deadlocking on the non-recursive std::mutex.
void FakeMutexState::record(const Event& event) {
    std::function<void(const Event&)> observer;
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
        observer = observer_;
    }
    if (observer)
        observer(event);
}

std::vector<FakeMutexState::Event> FakeMutexState::events() const {
    const std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::uint32_t> FakeMutexState::waits() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> timeouts;
    for (const Event& event : events_) {
        if (event.kind == Event::Kind::Wait) {
            timeouts.push_back(event.timeoutMs);
        }
    }
    return timeouts;
}

int FakeMutexState::releases() const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const Event& event : events_) {
        count += event.kind == Event::Kind::Release ? 1 : 0;
    }
    return count;
}

int FakeMutexState::depth() const {
    const std::lock_guard lock(mutex_);
    return depth_;
}

int FakeMutexState::openHandles() const {
    const std::lock_guard lock(mutex_);
    return handles_;
}

// A queued answer wins over the standing one. After answerAlways(Timeout) and
// answerNext(Acquired), the first wait answers Acquired and every later one Timeout.
WaitResult FakeMutexState::takeWait(std::uint32_t timeoutMs) {
    WaitResult answer = WaitResult::Acquired;
    {
        const std::lock_guard lock(mutex_);
        answer = standing_;
        if (!queued_.empty()) {
            answer = queued_.front();
            queued_.pop_front();
        }
        // Only Acquired and Abandoned take ownership; any other answer leaves depth unchanged.
        if (answer == WaitResult::Acquired || answer == WaitResult::Abandoned) {
            ++depth_;
        }
    }
    // The event is recorded after the lock is released, because record takes the same lock.
    record(Event{Event::Kind::Wait, timeoutMs, answer});
    return answer;
}

void FakeMutexState::takeRelease() {
    {
        const std::lock_guard lock(mutex_);
        // A release without ownership keeps depth at 0 but is still logged and counted by
        // releases().
        if (depth_ > 0) {
            --depth_;
        }
    }
    // A release event carries a time-out of 0 and the answer Acquired as fixed fillers.
    record(Event{Event::Kind::Release, 0, WaitResult::Acquired});
}

void FakeMutexState::handleOpened() {
    const std::lock_guard lock(mutex_);
    ++handles_;
}

void FakeMutexState::handleClosed() {
    const std::lock_guard lock(mutex_);
    --handles_;
}

// Handles made on one state share its count, so openHandles sees every handle of that name.
FakeNamedMutex::FakeNamedMutex(std::shared_ptr<FakeMutexState> state) : state_(std::move(state)) {
    state_->handleOpened();
}

FakeNamedMutex::~FakeNamedMutex() {
    state_->handleClosed();
}

WaitResult FakeNamedMutex::wait(std::uint32_t timeoutMs) {
    return state_->takeWait(timeoutMs);
}

void FakeNamedMutex::release() {
    state_->takeRelease();
}

std::shared_ptr<FakeMutexState> FakeMutexProvider::mutex(const std::string& name) {
    const std::lock_guard lock(mutex_);
    // operator[] inserts an empty pointer for a new name, filled here. Later calls return that
    // same state.
    auto& state = states_[name];
    if (!state) {
        state = std::make_shared<FakeMutexState>();
    }
    return state;
}

void FakeMutexProvider::failCreateOrOpen(bool fail) {
    const std::lock_guard lock(mutex_);
    failCreate_ = fail;
}

std::vector<std::string> FakeMutexProvider::opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
}

// The failure flag is read under the lock, which is dropped before mutex(name) because mutex()
// takes the same lock.
std::unique_ptr<NamedMutex> FakeMutexProvider::createOrOpen(const std::string& name) {
    {
        const std::lock_guard lock(mutex_);
        if (failCreate_) {
            return nullptr;
        }
    }
    auto handle = std::make_unique<FakeNamedMutex>(mutex(name));
    const std::lock_guard lock(mutex_);
    // Only names whose handle was actually made are logged.
    opened_.push_back(name);
    return handle;
}

std::unique_ptr<NamedMutex> FakeMutexProvider::openExisting(const std::string& name) {
    // This path ignores failCreateOrOpen and never creates a state.
    const std::lock_guard lock(mutex_);
    const auto found = states_.find(name);
    if (found == states_.end()) {
        return nullptr;
    }
    opened_.push_back(name);
    return std::make_unique<FakeNamedMutex>(found->second);
}

// The text is fixed and does not depend on which call failed.
std::string FakeMutexProvider::lastError() const {
    return "the fake named mutex was refused";
}

}  // namespace dravensil
