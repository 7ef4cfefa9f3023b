#include "app/qt/WindowPoster.h"

#include <QMetaObject>
#include <utility>

namespace dravensil {

WindowPoster::WindowPoster(QObject* parent) : receiver_(std::make_unique<QObject>()) {
    receiver_->moveToThread(parent->thread());
}

WindowPoster::~WindowPoster() = default;

void WindowPoster::post(std::function<void()> fn) {
    // A non-empty queue has its call pending already: runQueued empties the queue it serves.
    if (queue_.push(std::move(fn)))
        QMetaObject::invokeMethod(
            receiver_.get(), [this] { runQueued(); }, Qt::QueuedConnection);
}

void WindowPoster::runQueued() {
    queue_.runAll();
}

}  // namespace dravensil
