#include "app/qt/WindowPoster.h"

#include <QMetaObject>
#include <utility>

namespace dravensil {

WindowPoster::WindowPoster(QObject* parent) : receiver_(std::make_unique<QObject>()) {
    receiver_->moveToThread(parent->thread());
}

WindowPoster::~WindowPoster() = default;

void WindowPoster::post(std::function<void()> fn) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        wake = queue_.empty();
        queue_.push_back(std::move(fn));
    }
    // A non-empty queue has its call pending already: runQueued empties the queue it serves.
    if (wake)
        QMetaObject::invokeMethod(
            receiver_.get(), [this] { runQueued(); }, Qt::QueuedConnection);
}

void WindowPoster::runQueued() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(queue_);
    }
    for (const std::function<void()>& fn : due)
        fn();
}

}  // namespace dravensil
