/*
 * Creates one QTimer per id on first use, parented to parent_ so that Qt deletes it, and calls
 * onTimer_ with that id on each timeout.
 */
#include "app/qt/QtTimerService.h"

#include <utility>

namespace dravensil {

QtTimerService::QtTimerService(QObject* parent, std::function<void(int id)> onTimer)
    : parent_(parent), onTimer_(std::move(onTimer)) {}

void QtTimerService::setTimer(int id, std::uint32_t ms) {
    // operator[] inserts a null entry for a new id, which is then filled.
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(parent_);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, parent_, [this, id] { onTimer_(id); });
    }
    timer->start(static_cast<int>(ms));
}

void QtTimerService::killTimer(int id) {
    const auto it = timers_.find(id);
    // An id that was never set is ignored.
    if (it != timers_.end())
        it->second->stop();
}

}  // namespace dravensil
