#pragma once
// How scan code lets the window's pending events run, and how it waits for a
// worker's answer without freezing the window.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QEventLoop;

namespace tarnwick::scan {

// pump() and waitUntil() are window-thread only; wake() may be called from
// any thread and makes every running waitUntil() check its condition again.
class EventPump {
  public:
    virtual ~EventPump() = default;
    // Lets pending events run once and returns.
    virtual void pump() = 0;
    // Lets events run until ready() is true. ready() is called on the
    // window thread; a worker that changes its outcome must call wake().
    virtual void waitUntil(const std::function<bool()>& ready) = 0;
    virtual void wake() = 0;
};

// The Qt event loop of the thread that creates it. Waiting blocks in a
// nested QEventLoop, woken by a queued call, never by polling.
class QtEventPump final : public EventPump {
  public:
    QtEventPump() = default;
    void pump() override;
    void waitUntil(const std::function<bool()>& ready) override;
    void wake() override;

  private:
    std::mutex m_;
    std::condition_variable woken_;
    std::uint64_t wakes_ = 0;         // guarded by m_
    std::vector<QEventLoop*> loops_;  // the waits on the stack; guarded by m_
};

[[nodiscard]] std::shared_ptr<EventPump> makeQtEventPump();

}  // namespace tarnwick::scan
