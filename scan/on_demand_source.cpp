#include "scan/on_demand_source.h"

#include <condition_variable>
#ifdef __linux__
#include <pthread.h>
#endif
#include <optional>
#include <thread>

#include "scan/credential_broker.h"
#include "scan/event_pump.h"

namespace tarnwick::scan {

using drivequery::DriveInfo;
using drivequery::DriveQueryService;
using drivequery::ErrorReport;
using drivequery::Result;

std::string SharePath(const std::string& host, const std::string& letter) {
    return "\\\\" + host + "\\" + letter + "$";
}

ErrorReport CancelledError() {
    return drivequery::makeError(drivequery::kPathFileAccessError, "cancelled");
}

// Shared by the window thread and one worker; everything under m.
struct OnDemandProbeState {
    std::mutex m;
    std::condition_variable work;
    bool createDone = false;
    std::optional<ErrorReport> createError;
    std::optional<std::string> request;
    std::optional<Result<DriveInfo>> answer;
    bool quit = false;
    bool cancelled = false;
    bool finished = false;
    std::thread worker;  // started and joined on the window thread only
    // The worker's service while it exists, for cancel(); owned by the worker,
    // which clears this under m before destroying it.
    DriveQueryService* active = nullptr;
};

void NameProbeThread() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), kProbeThreadName);
#endif
}

namespace {

void serve(const std::shared_ptr<OnDemandProbeState>& s,
           const std::shared_ptr<drivequery::DriveQueryServiceFactory>& factory,
           const std::shared_ptr<EventPump>& pump) {
    NameProbeThread();
    auto created = factory->create();
    std::unique_ptr<DriveQueryService> service;
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (created.ok()) {
            service = std::move(created.value());
            s->active = service.get();
            if (s->cancelled) service->cancel();
        } else {
            s->createError = created.error();
        }
        s->createDone = true;
    }
    pump->wake();

    if (service) {
        for (;;) {
            std::string path;
            bool cancelled = false;
            {
                std::unique_lock<std::mutex> lock(s->m);
                s->work.wait(lock, [&] { return s->quit || s->request.has_value(); });
                if (s->quit) break;
                path = std::move(*s->request);
                s->request.reset();
                cancelled = s->cancelled;
            }
            Result<DriveInfo> r =
                cancelled ? Result<DriveInfo>(CancelledError()) : service->GetDrive(path);
            {
                std::lock_guard<std::mutex> lock(s->m);
                s->answer = s->cancelled ? Result<DriveInfo>(CancelledError()) : std::move(r);
            }
            pump->wake();
        }
        {
            std::lock_guard<std::mutex> lock(s->m);
            s->active = nullptr;
        }
        service.reset();  // logs off here, on the worker
    }
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->finished = true;
    }
    pump->wake();
}

class OnDemandProbe final : public ServerProbe {
  public:
    OnDemandProbe(std::shared_ptr<OnDemandProbeState> state, std::shared_ptr<EventPump> pump)
        : s_(std::move(state)), pump_(std::move(pump)) {}

    ~OnDemandProbe() override { stop(s_, *pump_); }

    Result<DriveInfo> GetDrive(const std::string& path) override {
        {
            std::lock_guard<std::mutex> lock(s_->m);
            if (s_->cancelled) return CancelledError();
            s_->answer.reset();
            s_->request = path;
        }
        s_->work.notify_one();
        pump_->waitUntil([this] {
            std::lock_guard<std::mutex> lock(s_->m);
            return s_->answer.has_value();
        });
        std::lock_guard<std::mutex> lock(s_->m);
        Result<DriveInfo> r = std::move(*s_->answer);
        s_->answer.reset();
        return r;
    }

    // Ends the worker, letting events run until it has logged off.
    static void stop(const std::shared_ptr<OnDemandProbeState>& s, EventPump& pump) {
        {
            std::lock_guard<std::mutex> lock(s->m);
            s->quit = true;
        }
        s->work.notify_one();
        pump.waitUntil([&] {
            std::lock_guard<std::mutex> lock(s->m);
            return s->finished;
        });
        if (s->worker.joinable()) s->worker.join();
    }

  private:
    std::shared_ptr<OnDemandProbeState> s_;
    std::shared_ptr<EventPump> pump_;
};

}  // namespace

std::shared_ptr<OnDemandProbeState> StartOnDemandProbe(
    const std::shared_ptr<drivequery::DriveQueryServiceFactory>& factory,
    const std::shared_ptr<EventPump>& pump) {
    auto s = std::make_shared<OnDemandProbeState>();
    s->worker = std::thread(serve, s, factory, pump);
    return s;
}

Result<std::unique_ptr<ServerProbe>> FinishOnDemandProbe(
    const std::shared_ptr<OnDemandProbeState>& s, const std::shared_ptr<EventPump>& pump) {
    pump->waitUntil([&] {
        std::lock_guard<std::mutex> lock(s->m);
        return s->createDone;
    });
    std::optional<ErrorReport> failed;
    {
        std::lock_guard<std::mutex> lock(s->m);
        failed = s->createError;
    }
    if (failed) {
        OnDemandProbe::stop(s, *pump);
        return *failed;
    }
    return std::unique_ptr<ServerProbe>(new OnDemandProbe(s, pump));
}

void CancelOnDemandProbe(OnDemandProbeState& s) {
    std::lock_guard<std::mutex> lock(s.m);
    s.cancelled = true;
    if (s.active) s.active->cancel();
}

OnDemandSource::OnDemandSource(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                               std::shared_ptr<EventPump> pump,
                               std::shared_ptr<CredentialBroker> broker)
    : factory_(std::move(factory)), pump_(std::move(pump)), broker_(std::move(broker)) {}

OnDemandSource::~OnDemandSource() {
    // Probes end before their source; only the prompt is left to release.
    if (cancelled_ && broker_) broker_->resume();
}

Result<std::unique_ptr<ServerProbe>> OnDemandSource::open(const std::string& /*host*/) {
    if (cancelled_) return CancelledError();
    std::vector<std::weak_ptr<OnDemandProbeState>> live;
    for (auto& w : open_)
        if (!w.expired()) live.push_back(w);
    open_ = std::move(live);
    auto state = StartOnDemandProbe(factory_, pump_);
    open_.push_back(state);
    return FinishOnDemandProbe(state, pump_);
}

void OnDemandSource::cancelAll() {
    cancelled_ = true;
    if (broker_) broker_->suspend();
    for (auto& w : open_)
        if (auto s = w.lock()) CancelOnDemandProbe(*s);
}

}  // namespace tarnwick::scan
