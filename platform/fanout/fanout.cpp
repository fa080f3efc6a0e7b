#include "platform/fanout/fanout.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>
#ifdef __linux__
#include <pthread.h>
#endif

namespace tarnwick::fanout {

using drivequery::DriveQueryService;

namespace {

std::atomic<int> gLiveWorkers{0};

// Counts a consumer in for as long as its blocking call lasts; the caller
// holds the engine's lock whenever the count changes.
class Blocked {
  public:
    explicit Blocked(int& count) : count_(count) { ++count_; }
    ~Blocked() { --count_; }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

  private:
    int& count_;
};

void nameThisThread() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), kWorkerThreadName);
#endif
}

}  // namespace

int Engine::liveWorkers() { return gLiveWorkers.load(); }

int Engine::blockedCalls() const {
    std::lock_guard<std::mutex> lock(m_);
    return blocked_;
}

std::size_t Engine::keptJobs() const {
    std::lock_guard<std::mutex> lock(m_);
    return kept_;
}

Engine::Slot* Engine::slotOf(JobId id) {
    return const_cast<Slot*>(static_cast<const Engine*>(this)->slotOf(id));
}

const Engine::Slot* Engine::slotOf(JobId id) const {
    if (id >= base_ + jobs_.size()) throw std::out_of_range("fanout: no such job");
    return id < base_ ? nullptr : jobs_[id - base_].get();
}

Engine::Spent Engine::forgetIfSpent(const Slot& s) {
    if (!s.released || !s.finished) return nullptr;
    Spent spent = std::move(jobs_[s.id - base_]);
    --kept_;
    while (!jobs_.empty() && !jobs_.front()) {
        jobs_.pop_front();
        ++base_;
    }
    return spent;
}

Engine::Engine(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int workers,
               std::function<void(JobId)> notify)
    : factory_(std::move(factory)), notify_(std::move(notify)), maxWorkers_(std::max(workers, 1)) {}

Engine::~Engine() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cancel();
    // No worker starts once stopping_ is set: the list is final.
    for (auto& t : threads_) {
        t.join();
        --gLiveWorkers;
    }
}

int Engine::workers() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(threads_.size());
}

std::size_t Engine::asideJobs() const {
    std::lock_guard<std::mutex> lock(m_);
    return cancelled_ || late_ ? 0 : aside_;
}

void Engine::startWorker() {
    workerState_.push_back(std::make_unique<Worker>());
    Worker* w = workerState_.back().get();
    try {
        threads_.emplace_back([this, w] { work(*w); });
    } catch (const std::system_error&) {
        workerState_.pop_back();
        // Fewer workers than asked for still work; none at all cannot.
        if (threads_.empty()) throw;
        return;
    }
    ++starting_;
    ++gLiveWorkers;
}

void Engine::findWorker(bool fromWorker) {
    if (!idle_.empty()) {
        Worker* w = idle_.back();
        idle_.pop_back();
        w->listed = false;
        w->wake.notify_one();
        return;
    }
    // A worker looking for its next job takes one itself.
    const std::size_t coming = static_cast<std::size_t>(starting_) + (fromWorker ? 1 : 0);
    if (stopping_ || cancelled_ || late_ || ready_.size() <= coming) return;
    if (static_cast<int>(threads_.size()) < maxWorkers_) startWorker();
}

void Engine::enqueue(Slot& s, bool fromWorker) {
    HostGate& g = hosts_[s.job.host];
    if (g.running + g.ready >= kJobsPerHost) {
        g.aside.push_back(&s);
        ++aside_;
        return;
    }
    ++g.ready;
    ready_.push_back(&s);
    findWorker(fromWorker);
}

void Engine::makeRoom(const std::string& host, bool fromWorker) {
    auto it = hosts_.find(host);
    if (it == hosts_.end()) return;
    HostGate& g = it->second;
    if (!g.aside.empty() && g.running + g.ready < kJobsPerHost) {
        Slot* next = g.aside.front();
        g.aside.pop_front();
        --aside_;
        ++g.ready;
        ready_.push_back(next);
        findWorker(fromWorker);
    } else if (g.running == 0 && g.ready == 0 && g.aside.empty()) {
        hosts_.erase(it);
    }
}

void Engine::notifyConsumers(JobId id) {
    changed_.notify_all();
    if (notify_) notify_(id);
}

void Engine::wakeAllWorkers() {
    std::lock_guard<std::mutex> lock(m_);
    idle_.clear();
    for (auto& w : workerState_) {
        w->listed = false;
        w->wake.notify_one();
    }
}

JobId Engine::submit(Job job, Pace pace) {
    JobId id = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        id = base_ + jobs_.size();
        Slot& s = *jobs_.emplace_back(std::make_unique<Slot>());
        ++kept_;
        s.id = id;
        s.answers.resize(job.paths.size());
        s.job = std::move(job);
        s.pace = pace;
        if (late_) {
            for (std::size_t i = 0; i < s.answers.size(); ++i) answerLate(s, i);
        } else if (!cancelled_) {
            ++queued_;
            enqueue(s, false);
        }
    }
    return id;
}

std::size_t Engine::request(JobId id, std::string path) {
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        Slot* s = slotOf(id);
        if (!s) return index;  // forgotten: nothing of it is probed any more
        s->job.paths.push_back(std::move(path));
        s->answers.emplace_back();
        index = s->job.paths.size() - 1;
        if (late_) answerLate(*s, index);
        if (s->worker) s->worker->wake.notify_one();
    }
    return index;
}

Start Engine::startOf(const Slot* slot) const {
    if (cancelled_ || !slot || slot->released) return Start{Start::Phase::Cancelled, std::nullopt};
    const Slot& s = *slot;
    switch (s.phase) {
        case Slot::Phase::Queued:
            if (late_) return Start{Start::Phase::Cancelled, std::nullopt};  // never starts
            return Start{};
        case Slot::Phase::Creating:
            return Start{};
        case Slot::Phase::Failed:
            return Start{Start::Phase::Failed, s.createError};
        case Slot::Phase::Open:
        case Slot::Phase::Done:
            break;
    }
    return Start{Start::Phase::Open, std::nullopt};
}

Start Engine::pollStart(JobId id) const {
    std::lock_guard<std::mutex> lock(m_);
    return startOf(slotOf(id));
}

Start Engine::waitStart(JobId id) const {
    std::unique_lock<std::mutex> lock(m_);
    (void)slotOf(id);  // a job never submitted throws here, not while waiting
    Start st;
    const Blocked counted(blocked_);
    // Looked up afresh each time: the slot may be forgotten meanwhile.
    changed_.wait(lock, [&] {
        st = startOf(slotOf(id));
        return st.phase != Start::Phase::Pending;
    });
    return st;
}

Taken Engine::takeLocked(Slot* slot, std::size_t index) const {
    if (cancelled_ || !slot || slot->released) return Taken{false, std::nullopt};
    Slot& s = *slot;
    if (index < s.answers.size() && s.answers[index]) {
        Taken t{false, std::move(s.answers[index])};
        s.answers[index].reset();
        return t;
    }
    // Will it still come? After expire() every path that could has its answer.
    if (late_ || s.finished || s.stopped || index < s.probed) return Taken{false, std::nullopt};
    if (s.pace == Pace::Ahead && index >= s.job.paths.size()) return Taken{false, std::nullopt};
    return Taken{};
}

Taken Engine::tryTake(JobId id, std::size_t index) {
    std::lock_guard<std::mutex> lock(m_);
    return takeLocked(slotOf(id), index);
}

std::optional<Answer> Engine::take(JobId id, std::size_t index) {
    std::unique_lock<std::mutex> lock(m_);
    (void)slotOf(id);
    Taken t;
    const Blocked counted(blocked_);
    changed_.wait(lock, [&] {
        t = takeLocked(slotOf(id), index);
        return !t.pending;
    });
    return std::move(t.answer);
}

void Engine::release(JobId id) {
    Spent spent;
    {
        std::lock_guard<std::mutex> lock(m_);
        Slot* slot = slotOf(id);
        if (!slot || slot->released) return;
        Slot& s = *slot;
        s.released = true;
        for (auto& a : s.answers) a.reset();
        if (s.calling && s.active) s.active->cancel();
        if (s.worker) s.worker->wake.notify_one();
        spent = forgetIfSpent(s);
    }
    spent.reset();  // freed outside the lock
    notifyConsumers(id);
}

bool Engine::finishedLocked(const Slot* s) const {
    return !s || s->finished || ((cancelled_ || late_) && s->phase == Slot::Phase::Queued);
}

bool Engine::finished(JobId id) const {
    std::lock_guard<std::mutex> lock(m_);
    return finishedLocked(slotOf(id));
}

void Engine::waitFinished(JobId id) const {
    std::unique_lock<std::mutex> lock(m_);
    (void)slotOf(id);
    const Blocked counted(blocked_);
    changed_.wait(lock, [&] { return finishedLocked(slotOf(id)); });
}

bool Engine::idleLocked() const { return busy_ == 0 && (cancelled_ || late_ || queued_ == 0); }

bool Engine::idle() const {
    std::lock_guard<std::mutex> lock(m_);
    return idleLocked();
}

void Engine::waitIdle() const {
    std::unique_lock<std::mutex> lock(m_);
    const Blocked counted(blocked_);
    changed_.wait(lock, [&] { return idleLocked(); });
}

void Engine::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_);
        cancelled_ = true;
        for (auto& slot : jobs_) {
            if (!slot) continue;
            Slot& s = *slot;
            if (s.active) s.active->cancel();
            for (auto& a : s.answers) a.reset();
        }
    }
    wakeAllWorkers();
    notifyConsumers(kEveryJob);
}

bool Engine::cancelled() const {
    std::lock_guard<std::mutex> lock(m_);
    return cancelled_;
}

void Engine::answerLate(Slot& s, std::size_t index) {
    if (s.released || s.answers[index]) return;
    // Answered (and perhaps taken already), or after a stop: never again. A
    // flight in the air has none of its paths through yet.
    if (index < s.probed || s.stopped) return;
    s.answers[index] = *late_;
}

void Engine::expire(Answer late) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_ || late_) return;
        late_ = std::move(late);
        for (auto& slot : jobs_) {
            if (!slot) continue;
            Slot& s = *slot;
            if (s.active) s.active->cancel();
            for (std::size_t i = 0; i < s.answers.size(); ++i) answerLate(s, i);
        }
    }
    wakeAllWorkers();
    notifyConsumers(kEveryJob);
}

void Engine::waitForJob(Worker& self, std::unique_lock<std::mutex>& lock) {
    while (!stopping_ && !cancelled_ && !late_ && ready_.empty()) {
        idle_.push_back(&self);
        self.listed = true;
        self.wake.wait(lock);
        // Woken by anything but a job (spuriously, say): off the list, so
        // that a submit never picks a worker that is not waiting.
        if (self.listed) {
            idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
            self.listed = false;
        }
    }
}

void Engine::work(Worker& self) {
    nameThisThread();
    std::unique_lock<std::mutex> lock(m_);
    --starting_;
    for (;;) {
        waitForJob(self, lock);
        if (stopping_ || cancelled_ || late_) break;
        // A job not yet started is never forgotten: it cannot have finished.
        Slot& s = *ready_.front();
        ready_.pop_front();
        --queued_;
        const JobId id = s.id;
        HostGate& g = hosts_[s.job.host];
        --g.ready;
        if (s.released) {
            s.finished = true;  // released before it started
            makeRoom(s.job.host, true);
            Spent spent = forgetIfSpent(s);
            lock.unlock();
            spent.reset();  // freed outside the lock
            notifyConsumers(id);
            lock.lock();
            continue;
        }
        ++g.running;
        ++busy_;
        s.worker = &self;
        s.phase = Slot::Phase::Creating;
        lock.unlock();
        auto created = factory_->create();
        lock.lock();
        if (!created.ok()) {
            s.createError = created.error();
            endJob(s, Slot::Phase::Failed, lock);
            continue;
        }
        std::unique_ptr<DriveQueryService> service = std::move(created.value());
        s.active = service.get();
        s.phase = Slot::Phase::Open;
        if (cancelled_ || late_) service->cancel();
        lock.unlock();
        notifyConsumers(id);
        lock.lock();

        runPaths(s, *service, lock);

        s.active = nullptr;
        lock.unlock();
        service.reset();  // logs off here, before the next server; at once after a cancel
        lock.lock();
        endJob(s, Slot::Phase::Done, lock);
    }
}

void Engine::endJob(Slot& s, Slot::Phase phase, std::unique_lock<std::mutex>& lock) {
    const JobId id = s.id;
    s.phase = phase;
    s.finished = true;
    s.worker = nullptr;
    --hosts_[s.job.host].running;
    makeRoom(s.job.host, true);
    Spent spent = forgetIfSpent(s);
    --busy_;
    lock.unlock();
    spent.reset();  // freed outside the lock
    notifyConsumers(id);
    lock.lock();
}

void Engine::runPaths(Slot& s, DriveQueryService& service, std::unique_lock<std::mutex>& lock) {
    if (s.pace == Pace::Ahead && !s.job.paths.empty() && service.sendsInOneFlight()) {
        runFlight(s, service, lock);
        return;
    }
    for (std::size_t i = 0;; ++i) {
        s.worker->wake.wait(lock, [&] {
            return cancelled_ || late_ || s.released || s.stopped || i < s.job.paths.size() ||
                   s.pace == Pace::Ahead;
        });
        if (cancelled_ || late_ || s.released || s.stopped || i >= s.job.paths.size()) return;
        const std::string path = s.job.paths[i];
        s.calling = true;
        lock.unlock();
        Answer r = service.GetDrive(path);
        lock.lock();
        s.calling = false;
        const bool hardError = !r.ok() && r.error().number != drivequery::kPathNotFound;
        // After expire() the path has its late answer already.
        if (!cancelled_ && !late_ && !s.released) s.answers[i] = std::move(r);
        s.probed = i + 1;
        if (s.job.stopAtError && hardError) s.stopped = true;
        lock.unlock();
        notifyConsumers(s.id);
        lock.lock();
    }
}

void Engine::runFlight(Slot& s, DriveQueryService& service, std::unique_lock<std::mutex>& lock) {
    if (cancelled_ || late_ || s.released) return;
    const std::vector<std::string> paths = s.job.paths;
    s.calling = true;
    lock.unlock();
    std::vector<Answer> got = service.GetDrives(paths);
    lock.lock();
    s.calling = false;
    // Every answer came back together; those after a stop are not shown, and a
    // short reply leaves the missing paths without one. After expire() they
    // have their late answers already.
    if (!cancelled_ && !late_ && !s.released) {
        for (std::size_t i = 0; i < paths.size() && i < got.size(); ++i) {
            const bool hardError =
                !got[i].ok() && got[i].error().number != drivequery::kPathNotFound;
            s.answers[i] = std::move(got[i]);
            if (s.job.stopAtError && hardError) {
                s.stopped = true;
                break;
            }
        }
    }
    s.probed = paths.size();
    lock.unlock();
    notifyConsumers(s.id);
    lock.lock();
}

}  // namespace tarnwick::fanout
