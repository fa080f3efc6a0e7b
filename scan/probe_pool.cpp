#include "scan/probe_pool.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "scan/credential_broker.h"
#include "scan/event_pump.h"
#include "scan/on_demand_source.h"

namespace tarnwick::scan {

using drivequery::DriveInfo;
using drivequery::DriveQueryService;
using drivequery::ErrorReport;
using drivequery::Result;

namespace {

struct JobState {
    enum class Phase { Waiting, Creating, Probing, Done };
    ServerJob job;
    Phase phase = Phase::Waiting;
    std::optional<ErrorReport> createError;
    std::vector<std::optional<Result<DriveInfo>>> answers;  // one per path, until taken
    bool abandoned = false;                                 // the scan is done with this server
    // The worker's service while it exists, for cancel(); owned by the
    // worker, which clears this under the pool's mutex before destroying it.
    DriveQueryService* active = nullptr;
};

}  // namespace

// Shared by the window thread and the workers; everything under m.
struct PoolState {
    std::mutex m;
    std::vector<JobState> jobs;
    std::size_t nextToStart = 0;
    bool cancelled = false;
    int running = 0;  // workers not yet finished
    // Probes made on demand for what was not fetched ahead, to cancel them too.
    std::vector<std::weak_ptr<OnDemandProbeState>> onDemand;
};

namespace {
std::shared_ptr<OnDemandProbeState> startTracked(
    PoolState& p, const std::shared_ptr<drivequery::DriveQueryServiceFactory>& factory,
    const std::shared_ptr<EventPump>& pump) {
    auto s = StartOnDemandProbe(factory, pump);
    std::lock_guard<std::mutex> lock(p.m);
    p.onDemand.erase(std::remove_if(p.onDemand.begin(), p.onDemand.end(),
                                    [](const auto& w) { return w.expired(); }),
                     p.onDemand.end());
    p.onDemand.push_back(s);
    if (p.cancelled) CancelOnDemandProbe(*s);
    return s;
}
}  // namespace

namespace {

bool stopped(const PoolState& p, const JobState& j) { return p.cancelled || j.abandoned; }

void work(const std::shared_ptr<PoolState>& p,
          const std::shared_ptr<drivequery::DriveQueryServiceFactory>& factory,
          const std::shared_ptr<EventPump>& pump) {
    NameProbeThread();
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(p->m);
            if (p->cancelled || p->nextToStart >= p->jobs.size()) break;
            index = p->nextToStart++;
            p->jobs[index].phase = JobState::Phase::Creating;
        }
        auto created = factory->create();
        std::unique_ptr<DriveQueryService> service;
        std::vector<std::string> paths;
        {
            std::lock_guard<std::mutex> lock(p->m);
            JobState& j = p->jobs[index];
            if (created.ok()) {
                service = std::move(created.value());
                j.active = service.get();
                j.phase = JobState::Phase::Probing;
                paths = j.job.paths;
            } else {
                j.createError = created.error();
                j.phase = JobState::Phase::Done;
            }
        }
        pump->wake();
        if (!service) continue;

        for (std::size_t i = 0; i < paths.size(); ++i) {
            {
                std::lock_guard<std::mutex> lock(p->m);
                if (stopped(*p, p->jobs[index])) break;
            }
            Result<DriveInfo> r = service->GetDrive(paths[i]);
            // After an error other than 76 the scan stops at this letter, so
            // the later ones are never asked for.
            const bool last = !r.ok() && r.error().number != drivequery::kPathNotFound;
            {
                std::lock_guard<std::mutex> lock(p->m);
                JobState& j = p->jobs[index];
                if (!stopped(*p, j)) j.answers[i] = std::move(r);
            }
            pump->wake();
            if (last) break;
        }
        {
            std::lock_guard<std::mutex> lock(p->m);
            p->jobs[index].active = nullptr;
        }
        service.reset();  // the session ends here, before the next server
        {
            std::lock_guard<std::mutex> lock(p->m);
            p->jobs[index].phase = JobState::Phase::Done;
        }
        pump->wake();
    }
    {
        std::lock_guard<std::mutex> lock(p->m);
        --p->running;
    }
    pump->wake();
}

// The scan's view of one server that the pool probes.
class PooledProbe final : public ServerProbe {
  public:
    PooledProbe(std::shared_ptr<PoolState> p, std::size_t index,
                std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                std::shared_ptr<EventPump> pump)
        : p_(std::move(p)), index_(index), factory_(std::move(factory)), pump_(std::move(pump)) {}

    ~PooledProbe() override {
        {
            std::lock_guard<std::mutex> lock(p_->m);
            JobState& j = p_->jobs[index_];
            j.abandoned = true;
            if (j.active) j.active->cancel();
            j.answers.clear();
            j.answers.shrink_to_fit();
        }
        fallback_.reset();
    }

    Result<DriveInfo> GetDrive(const std::string& path) override {
        std::optional<std::size_t> slot;
        {
            std::lock_guard<std::mutex> lock(p_->m);
            if (p_->cancelled) return CancelledError();
            const auto& paths = p_->jobs[index_].job.paths;
            for (std::size_t i = cursor_; i < paths.size(); ++i)
                if (paths[i] == path) {
                    slot = i;
                    break;
                }
        }
        if (!slot) return onDemand(path);
        cursor_ = *slot + 1;
        std::optional<Result<DriveInfo>> answer;
        pump_->waitUntil([&] {
            std::lock_guard<std::mutex> lock(p_->m);
            if (p_->cancelled) return true;  // answers are gone
            JobState& j = p_->jobs[index_];
            if (j.answers[*slot]) {
                answer = std::move(j.answers[*slot]);
                j.answers[*slot].reset();
                return true;
            }
            return j.phase == JobState::Phase::Done;
        });
        if (answer) return std::move(*answer);
        return CancelledError();
    }

  private:
    Result<DriveInfo> onDemand(const std::string& path) {
        if (!fallback_) {
            auto state = startTracked(*p_, factory_, pump_);
            auto opened = FinishOnDemandProbe(state, pump_);
            if (!opened.ok()) return opened.error();
            fallback_ = std::move(opened.value());
        }
        return fallback_->GetDrive(path);
    }

    std::shared_ptr<PoolState> p_;
    std::size_t index_;
    std::size_t cursor_ = 0;  // letters come in order; each is asked once
    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory_;
    std::shared_ptr<EventPump> pump_;
    std::unique_ptr<ServerProbe> fallback_;
};

}  // namespace

ProbePool::ProbePool(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                     std::vector<ServerJob> jobs, int concurrency, std::shared_ptr<EventPump> pump,
                     std::shared_ptr<CredentialBroker> broker)
    : factory_(std::move(factory)),
      pump_(std::move(pump)),
      broker_(std::move(broker)),
      state_(std::make_shared<PoolState>()) {
    state_->jobs.resize(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        state_->jobs[i].answers.resize(jobs[i].paths.size());
        state_->jobs[i].job = std::move(jobs[i]);
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(concurrency, 1)),
                                                state_->jobs.size());
    state_->running = static_cast<int>(n);
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back(work, state_, factory_, pump_);
}

ProbePool::~ProbePool() {
    cancelAll();
    pump_->waitUntil([this] {
        std::lock_guard<std::mutex> lock(state_->m);
        return state_->running == 0;
    });
    for (auto& w : workers_) w.join();
    if (broker_) broker_->resume();
}

void ProbePool::cancelAll() {
    // Release a worker waiting for the logon question before cancelling, so
    // that none is left blocked.
    if (broker_) broker_->suspend();
    std::lock_guard<std::mutex> lock(state_->m);
    state_->cancelled = true;
    for (auto& j : state_->jobs) {
        if (j.active) j.active->cancel();
        j.answers.clear();
    }
    for (auto& w : state_->onDemand)
        if (auto s = w.lock()) CancelOnDemandProbe(*s);
}

Result<std::unique_ptr<ServerProbe>> ProbePool::open(const std::string& host) {
    std::size_t index = 0;
    bool matches = false;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->cancelled) return CancelledError();
        index = next_++;
        matches = index < state_->jobs.size() && state_->jobs[index].job.host == host;
    }
    if (!matches) {
        auto s = startTracked(*state_, factory_, pump_);
        return FinishOnDemandProbe(s, pump_);
    }
    std::optional<ErrorReport> failed;
    pump_->waitUntil([&] {
        std::lock_guard<std::mutex> lock(state_->m);
        const JobState& j = state_->jobs[index];
        if (j.createError) failed = j.createError;
        return state_->cancelled || j.phase == JobState::Phase::Probing ||
               j.phase == JobState::Phase::Done;
    });
    if (failed) return *failed;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->cancelled) return CancelledError();
    }
    return std::unique_ptr<ServerProbe>(new PooledProbe(state_, index, factory_, pump_));
}

}  // namespace tarnwick::scan
