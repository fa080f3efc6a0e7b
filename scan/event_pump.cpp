#include "scan/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>

namespace tarnwick::scan {

void QtEventPump::pump() { QCoreApplication::processEvents(); }

void QtEventPump::waitUntil(const std::function<bool()>& ready) {
    while (!ready()) {
        QEventLoop loop;
        std::uint64_t before = 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            loops_.push_back(&loop);
            before = wakes_;
        }
        // A wake() between the check above and the registration would be
        // lost, so look once more before blocking.
        if (!ready()) loop.exec();
        std::unique_lock<std::mutex> lock(m_);
        loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
        // Once the application is quitting, exec() returns at once; wait for
        // the wake-up itself then rather than spinning.
        if (wakes_ == before)
            woken_.wait_for(lock, std::chrono::milliseconds(10), [&] { return wakes_ != before; });
    }
}

void QtEventPump::wake() {
    // A loop leaves loops_ under m_ before it is destroyed, and a queued call
    // to a destroyed object is discarded, so this never reaches a dead loop.
    std::lock_guard<std::mutex> lock(m_);
    ++wakes_;
    for (QEventLoop* loop : loops_) QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    woken_.notify_all();
}

std::shared_ptr<EventPump> makeQtEventPump() { return std::make_shared<QtEventPump>(); }

}  // namespace tarnwick::scan
