#include "scan/engine_source.h"

#include <atomic>
#include <optional>

#include "scan/credential_broker.h"
#include "scan/event_pump.h"

namespace tarnwick::scan {

using drivequery::DriveInfo;
using drivequery::Result;
using fanout::Engine;
using fanout::JobId;

std::string SharePath(const std::string& host, const std::string& letter) {
    return "\\\\" + host + "\\" + letter + "$";
}

drivequery::ErrorReport CancelledError() {
    return drivequery::makeError(drivequery::kPathFileAccessError, "cancelled");
}

namespace {

// Which job of an engine the window thread now waits for. The engine's
// notifications wake the window only for that job, or for any while it
// waits for the engine to go idle, and not at all while it does not wait:
// it looks at the answers itself when it next asks.
struct Awaited {
    static constexpr JobId kNone = static_cast<JobId>(-1);
    static constexpr JobId kAny = static_cast<JobId>(-2);
    std::atomic<JobId> job{kNone};

    [[nodiscard]] bool wants(JobId changed) const {
        const JobId w = job.load();
        if (w == kNone) return false;
        return w == kAny || changed == fanout::kEveryJob || changed == w;
    }
};

// Sets what the window waits for while it lives; restores the outer wait.
class AwaitScope {
  public:
    AwaitScope(Awaited& a, JobId job) : a_(a), outer_(a.job.exchange(job)) {}
    ~AwaitScope() { a_.job.store(outer_); }
    AwaitScope(const AwaitScope&) = delete;
    AwaitScope& operator=(const AwaitScope&) = delete;

  private:
    Awaited& a_;
    JobId outer_;
};

// An engine whose notifications wake pump only for what the window awaits.
std::shared_ptr<Engine> makeEngine(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                                   int workers, const std::shared_ptr<EventPump>& pump,
                                   const std::shared_ptr<Awaited>& awaited) {
    return std::make_shared<Engine>(std::move(factory), workers, [pump, awaited](JobId id) {
        if (awaited->wants(id)) pump->wake();
    });
}

}  // namespace

// Window thread only, apart from the engines themselves.
struct EngineSource::Shared {
    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory;
    std::shared_ptr<EventPump> pump;
    std::shared_ptr<CredentialBroker> broker;
    std::shared_ptr<Engine> pool;  // null when probing on demand
    std::shared_ptr<Awaited> poolAwaited = std::make_shared<Awaited>();
    std::shared_ptr<Awaited> singleAwaited = std::make_shared<Awaited>();
    std::vector<ServerJob> plan;     // the pool's jobs, by id
    std::size_t nextPoolJob = 0;     // the job the next open() takes
    std::shared_ptr<Engine> single;  // one worker for what is probed on request; made on first use
    std::vector<JobId> singleJobs;
    bool ended = false;
    bool suspended = false;

    Engine& onRequest() {
        if (!single) {
            single = makeEngine(factory, 1, pump, singleAwaited);
            if (ended) single->cancel();
        }
        return *single;
    }

    void suspendBroker() {
        // Release a worker waiting for the logon question, so none is left blocked.
        if (broker && !suspended) broker->suspend();
        suspended = true;
    }
};

namespace {

// Lets events run until the answer for path index of job id is there or will
// never come.
Result<DriveInfo> await(Engine& e, Awaited& aw, JobId id, std::size_t index, EventPump& pump) {
    const AwaitScope waiting(aw, id);
    std::optional<Result<DriveInfo>> got;
    bool done = false;
    pump.waitUntil([&] {
        if (done) return true;  // an answer is handed over once
        fanout::Taken t = e.tryTake(id, index);
        if (t.pending) return false;
        got = std::move(t.answer);
        done = true;
        return true;
    });
    if (got) return std::move(*got);
    return CancelledError();
}

// Lets events run until the worker is done with job id.
void awaitFinished(Engine& e, Awaited& aw, JobId id, EventPump& pump) {
    const AwaitScope waiting(aw, id);
    pump.waitUntil([&] { return e.finished(id) || e.cancelled(); });
}

// A server probed one share at a time, each when the scan asks for it.
class RequestProbe final : public ServerProbe {
  public:
    RequestProbe(std::shared_ptr<Engine> e, std::shared_ptr<Awaited> aw, JobId id,
                 std::shared_ptr<EventPump> pump)
        : e_(std::move(e)), aw_(std::move(aw)), id_(id), pump_(std::move(pump)) {}
    ~RequestProbe() override { e_->release(id_); }

    void close() override {
        e_->release(id_);
        awaitFinished(*e_, *aw_, id_, *pump_);
    }

    Result<DriveInfo> GetDrive(const std::string& path) override {
        if (e_->cancelled()) return CancelledError();
        return await(*e_, *aw_, id_, e_->request(id_, path), *pump_);
    }

  private:
    std::shared_ptr<Engine> e_;
    std::shared_ptr<Awaited> aw_;
    JobId id_;
    std::shared_ptr<EventPump> pump_;
};

}  // namespace

namespace {

Result<std::unique_ptr<ServerProbe>> openOnRequest(const std::shared_ptr<EngineSource::Shared>& s,
                                                   const std::string& host);

// A server the pool probes ahead; a share it did not fetch is asked on demand.
class AheadProbe final : public ServerProbe {
  public:
    AheadProbe(std::shared_ptr<EngineSource::Shared> s, JobId id)
        : s_(std::move(s)), pool_(s_->pool), aw_(s_->poolAwaited), id_(id) {}
    ~AheadProbe() override { pool_->release(id_); }

    void close() override {
        pool_->release(id_);
        if (fallback_) fallback_->close();
        awaitFinished(*pool_, *aw_, id_, *s_->pump);
    }

    Result<DriveInfo> GetDrive(const std::string& path) override {
        if (pool_->cancelled()) return CancelledError();
        const ServerJob& job = s_->plan[id_];
        for (std::size_t i = cursor_; i < job.paths.size(); ++i) {
            if (job.paths[i] != path) continue;
            cursor_ = i + 1;  // letters come in order; each is asked once
            return await(*pool_, *aw_, id_, i, *s_->pump);
        }
        if (!fallback_) {
            auto opened = openOnRequest(s_, job.host);
            if (!opened.ok()) return opened.error();
            fallback_ = std::move(opened.value());
        }
        return fallback_->GetDrive(path);
    }

  private:
    std::shared_ptr<EngineSource::Shared> s_;
    std::shared_ptr<Engine> pool_;
    std::shared_ptr<Awaited> aw_;
    JobId id_;
    std::size_t cursor_ = 0;
    std::unique_ptr<ServerProbe> fallback_;
};

// Lets events run until job id's service exists or failed.
fanout::Start awaitStart(Engine& e, Awaited& aw, JobId id, EventPump& pump) {
    const AwaitScope waiting(aw, id);
    fanout::Start st;
    pump.waitUntil([&] {
        if (st.phase == fanout::Start::Phase::Pending) st = e.pollStart(id);
        return st.phase != fanout::Start::Phase::Pending;
    });
    return st;
}

Result<std::unique_ptr<ServerProbe>> openOnRequest(const std::shared_ptr<EngineSource::Shared>& s,
                                                   const std::string& host) {
    if (s->ended) return CancelledError();
    Engine& e = s->onRequest();
    const JobId id = e.submit(fanout::Job{host, {}, false}, fanout::Pace::OnRequest);
    s->singleJobs.push_back(id);
    const fanout::Start st = awaitStart(e, *s->singleAwaited, id, *s->pump);
    if (st.phase != fanout::Start::Phase::Open) {
        e.release(id);
        if (st.phase == fanout::Start::Phase::Failed && st.error) return *st.error;
        return CancelledError();
    }
    return std::unique_ptr<ServerProbe>(new RequestProbe(s->single, s->singleAwaited, id, s->pump));
}

}  // namespace

EngineSource::EngineSource(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                           std::vector<ServerJob> jobs, int workers,
                           std::shared_ptr<EventPump> pump,
                           std::shared_ptr<CredentialBroker> broker)
    : EngineSource(std::move(factory), std::move(pump), std::move(broker)) {
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), jobs.size());
    s_->pool = makeEngine(s_->factory, static_cast<int>(std::max<std::size_t>(n, 1)), s_->pump,
                          s_->poolAwaited);
    for (ServerJob& job : jobs) job.stopAtError = true;  // the scan stops a server there
    for (const ServerJob& job : jobs) (void)s_->pool->submit(job);
    s_->plan = std::move(jobs);
}

EngineSource::EngineSource(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                           std::shared_ptr<EventPump> pump,
                           std::shared_ptr<CredentialBroker> broker)
    : s_(std::make_shared<Shared>()) {
    s_->factory = std::move(factory);
    s_->pump = std::move(pump);
    s_->broker = std::move(broker);
}

EngineSource::~EngineSource() {
    s_->ended = true;
    if (s_->pool) s_->pool->cancel();
    if (s_->single) s_->single->cancel();
    // Probes still held elsewhere keep the engines; their workers are cancelled.
    s_->pool.reset();
    s_->single.reset();
    if (s_->suspended && s_->broker) s_->broker->resume();
}

Result<std::unique_ptr<ServerProbe>> EngineSource::open(const std::string& host) {
    if (s_->ended) return CancelledError();
    if (s_->pool) {
        // The plan is read in order: a job skipped here is never asked for.
        const JobId id = s_->nextPoolJob++;
        if (id < s_->plan.size() && s_->plan[id].host == host) {
            const fanout::Start st = awaitStart(*s_->pool, *s_->poolAwaited, id, *s_->pump);
            if (st.phase == fanout::Start::Phase::Failed && st.error) return *st.error;
            if (st.phase != fanout::Start::Phase::Open) return CancelledError();
            return std::unique_ptr<ServerProbe>(new AheadProbe(s_, id));
        }
        if (id < s_->plan.size()) s_->pool->release(id);
    }
    return openOnRequest(s_, host);
}

void EngineSource::cancelAll() {
    s_->suspendBroker();
    s_->ended = true;
    if (s_->pool) s_->pool->cancel();
    if (s_->single) s_->single->cancel();
}

void EngineSource::finish() {
    s_->suspendBroker();
    s_->ended = true;
    for (JobId id = 0; s_->pool && id < s_->plan.size(); ++id) s_->pool->release(id);
    for (JobId id : s_->singleJobs) s_->single->release(id);
    const AwaitScope anyPool(*s_->poolAwaited, Awaited::kAny);
    const AwaitScope anySingle(*s_->singleAwaited, Awaited::kAny);
    s_->pump->waitUntil(
        [s = s_] { return (!s->pool || s->pool->idle()) && (!s->single || s->single->idle()); });
    if (s_->pool) s_->pool->cancel();
    if (s_->single) s_->single->cancel();
}

}  // namespace tarnwick::scan
