#include "devtable/WaitDbMutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "fakes/FakeNamedMutex.h"
#include "platform/posix/PosixNamedMutex.h"

namespace dravensil {
namespace {

TEST(WaitDbMutex, AnswersByWaitResultAndForceAndTheHoldReleasesOnlyWhenLetIn) {
    struct Case {
        WaitResult answer;
        bool force;
        bool expected;
    };
    const Case cases[] = {
        {WaitResult::Acquired, false, true},  {WaitResult::Acquired, true, true},
        {WaitResult::Abandoned, false, true}, {WaitResult::Abandoned, true, true},
        {WaitResult::Timeout, false, false},  {WaitResult::Timeout, true, true},
        {WaitResult::Failed, false, false},   {WaitResult::Failed, true, true},
    };
    for (const Case& c : cases) {
        FakeNamedMutex mutex;
        mutex.state().answerNext(c.answer);
        EXPECT_EQ(WaitDbMutex(mutex, c.force), c.expected)
            << "answer " << static_cast<int>(c.answer) << " force " << c.force;
        EXPECT_EQ(mutex.state().waits(), std::vector<std::uint32_t>{kDbMutexWaitMs});
        EXPECT_EQ(mutex.state().releases(), 0);  // releasing is the caller's part

        // The hold waits the same way and releases when it goes, only if it was let in.
        FakeNamedMutex held;
        held.state().answerNext(c.answer);
        {
            const DbMutexHold hold{held, c.force};
            EXPECT_EQ(static_cast<bool>(hold), c.expected);
            EXPECT_EQ(held.state().releases(), 0);
        }
        EXPECT_EQ(held.state().releases(), c.expected ? 1 : 0);
    }
}

// The real mutex, held by another thread or by a process that died holding it.
class WaitDbMutexOnPosix : public testing::Test {
protected:
    void SetUp() override {
        name_ = "test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        mutex_ = provider_.createOrOpen(name_);
        ASSERT_NE(mutex_, nullptr);
    }
    void TearDown() override { ::unlink(provider_.fileOf(name_).c_str()); }

    PosixMutexProvider provider_;
    std::string name_;
    std::unique_ptr<NamedMutex> mutex_;
};

TEST_F(WaitDbMutexOnPosix, TimeOutGivesFalseUnlessForced) {
    std::promise<void> held;
    std::promise<void> done;
    auto holder = std::async(std::launch::async, [&] {
        auto own = provider_.openExisting(name_);
        own->wait(1000);
        held.set_value();
        done.get_future().wait();
        own->release();
    });
    held.get_future().wait();
    EXPECT_FALSE(WaitDbMutex(*mutex_, false, 50));
    EXPECT_TRUE(WaitDbMutex(*mutex_, true, 50));
    mutex_->release();  // the caller releases after a forced store: harmless here
    done.set_value();
    holder.get();
    EXPECT_TRUE(WaitDbMutex(*mutex_, false, 50));
    mutex_->release();
}

TEST_F(WaitDbMutexOnPosix, TrueAfterTheHolderProcessWasKilled) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool locked = mutex_->wait(1000) == WaitResult::Acquired;
        const char mark = locked ? 'L' : 'F';
        (void)::write(ready[1], &mark, 1);
        ::pause();  // holds the mutex until killed
        ::_exit(0);
    }
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(mark, 'L');
    EXPECT_FALSE(WaitDbMutex(*mutex_, false, 50));  // held by the live child
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(WaitDbMutex(*mutex_, false, 1000));
    mutex_->release();
}

}  // namespace
}  // namespace dravensil
