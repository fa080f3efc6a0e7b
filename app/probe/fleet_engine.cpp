#include "app/probe/fleet_engine.h"

namespace tarnwick::probecli {

Engine::Engine(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int workers)
    : factory_(std::move(factory)) {
    for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { work(); });
}

Engine::~Engine() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

JobId Engine::submit(Job job) {
    std::lock_guard<std::mutex> lock(m_);
    Slot slot;
    slot.answers.resize(job.paths.size());
    slot.job = std::move(job);
    jobs_.push_back(std::move(slot));
    changed_.notify_all();
    return jobs_.size() - 1;
}

std::optional<Answer> Engine::take(JobId id, std::size_t index) {
    std::unique_lock<std::mutex> lock(m_);
    Slot& slot = jobs_[id];
    changed_.wait(lock, [&] { return slot.probed > index || stopping_; });
    if (!slot.answers[index]) return std::nullopt;
    std::optional<Answer> a = std::move(slot.answers[index]);
    slot.answers[index].reset();
    return a;
}

void Engine::release(JobId) {}

void Engine::work() {
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || next_ < jobs_.size(); });
        if (stopping_) return;
        Slot& slot = jobs_[next_++];
        const std::vector<std::string> paths = slot.job.paths;
        lock.unlock();
        auto service = factory_->create();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            Answer a = service.ok() ? service.value()->GetDrive(paths[i]) : Answer(service.error());
            lock.lock();
            slot.answers[i] = std::move(a);
            slot.probed = i + 1;
            changed_.notify_all();
            lock.unlock();
        }
        // The server's connection ends with its last path.
        if (service.ok()) service.value().reset();
        lock.lock();
    }
}

}  // namespace tarnwick::probecli
