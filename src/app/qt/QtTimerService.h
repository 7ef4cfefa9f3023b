#pragma once
// Window timers on Qt: one repeating QTimer per id, firing on the thread of their parent.
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

#include "app/TimerService.h"

namespace dravensil {

class QtTimerService final : public TimerService {
public:
    // onTimer receives the id of each timer that fires; the timers are children of parent.
    QtTimerService(QObject* parent, std::function<void(int id)> onTimer);
    void setTimer(int id, std::uint32_t ms) override;
    void killTimer(int id) override;

private:
    QObject* parent_;
    std::function<void(int)> onTimer_;
    std::map<int, QTimer*> timers_;
};

}  // namespace dravensil
