#include "app/qt/WindowPoster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <thread>
#include <vector>

#include "QtTestApp.h"

namespace dravensil {
namespace {

TEST(WindowPoster, RunsWhatOtherThreadsPostOnTheWindowThreadInOrder) {
    qtTestApp();
    QObject window;
    std::vector<int> ran;  // written on the window thread only
    bool allOnWindowThread = true;
    {
        WindowPoster poster(&window);
        std::thread worker([&] {
            for (int i = 0; i < 3; ++i)
                poster.post([&, i] {
                    allOnWindowThread &= QThread::currentThread() == window.thread();
                    ran.push_back(i);
                });
        });
        worker.join();
        EXPECT_TRUE(ran.empty());  // nothing runs before the window thread takes its events
        QCoreApplication::processEvents();
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

        poster.post([&] { ran.push_back(3); });
        QCoreApplication::processEvents();
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

        poster.post([&] { ran.push_back(4); });
    }
    // A call still queued when the poster goes is dropped with it.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(allOnWindowThread);
}

}  // namespace
}  // namespace dravensil
