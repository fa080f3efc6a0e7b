#include "platform/drivequery/fake_drive_query.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace tarnwick::drivequery {

DriveInfo FakeDrive(std::uint64_t freeBytes, std::uint64_t totalBytes, std::string fileSystem,
                    std::string volume, std::string share) {
    DriveInfo d;
    d.freeSpace = freeBytes;
    d.totalSize = totalBytes;
    d.fileSystem = std::move(fileSystem);
    d.volumeName = std::move(volume);
    d.shareName = std::move(share);
    return d;
}

struct FakeDriveQueryFactory::Shared {
    mutable std::mutex m;
    std::map<std::string, FakeShare> shares;
    std::optional<ErrorReport> createError;
    std::chrono::milliseconds createDelay{0};
    std::shared_ptr<CredentialProvider> provider;
    std::vector<std::string> calls;
    std::vector<std::string> logons;
    std::set<std::string> letGo;         // held paths that may answer
    std::condition_variable letGoneOne;  // a path was let go or a held call cancelled
    int created = 0;
    int alive = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    int cancelled = 0;
    int flights = 0;
    bool oneFlight = false;
};

namespace {

std::string hostOf(const std::string& path) {
    if (path.rfind("\\\\", 0) != 0) return std::string();
    const auto end = path.find('\\', 2);
    return path.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

class FakeService final : public DriveQueryService {
  public:
    FakeService(std::shared_ptr<FakeDriveQueryFactory::Shared> s, bool oneFlight)
        : s_(std::move(s)), oneFlight_(oneFlight) {}
    ~FakeService() override {
        std::lock_guard<std::mutex> lock(s_->m);
        --s_->alive;
    }

    Result<DriveInfo> GetDrive(const std::string& path) override {
        FakeShare share;
        std::shared_ptr<CredentialProvider> provider;
        {
            std::lock_guard<std::mutex> lock(s_->m);
            s_->calls.push_back(path);
            s_->maxInFlight = std::max(s_->maxInFlight, ++s_->inFlight);
            auto it = s_->shares.find(path);
            if (it != s_->shares.end()) share = it->second;
            provider = s_->provider;
        }
        Result<DriveInfo> answer = run(share, provider, path);
        std::lock_guard<std::mutex> lock(s_->m);
        --s_->inFlight;
        return answer;
    }

    std::vector<Result<DriveInfo>> GetDrives(const std::vector<std::string>& paths) override {
        if (oneFlight_) {
            std::lock_guard<std::mutex> lock(s_->m);
            ++s_->flights;
        }
        return DriveQueryService::GetDrives(paths);
    }

    [[nodiscard]] bool sendsInOneFlight() const override { return oneFlight_; }

    void cancel() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            cancelled_ = true;
            wake_.notify_all();
        }
        stop_ = true;
        std::lock_guard<std::mutex> lock(s_->m);
        s_->letGoneOne.notify_all();
    }

  private:
    Result<DriveInfo> run(const FakeShare& share,
                          const std::shared_ptr<CredentialProvider>& provider,
                          const std::string& path) {
        if (share.needsLogon && !loggedOn_) {
            if (asked_) return makeError(kPermissionDenied);
            asked_ = true;
            const std::string host = hostOf(path);
            std::optional<Credentials> c = provider ? provider->credentialsFor(host) : std::nullopt;
            if (!c) return makeError(kPermissionDenied);
            {
                std::lock_guard<std::mutex> lock(s_->m);
                s_->logons.push_back(c->user);
            }
            const bool taken = share.password.empty() || share.password == c->password.reveal();
            provider->logonResult(host, *c, taken ? LogonOutcome::Accepted : LogonOutcome::Refused);
            if (!taken) return makeError(kPermissionDenied);
            loggedOn_ = true;
        }
        if (share.held) {
            std::unique_lock<std::mutex> lock(s_->m);
            s_->letGoneOne.wait(lock, [&] { return stop_ || s_->letGo.count(path) > 0; });
        }
        std::unique_lock<std::mutex> lock(m_);
        const auto wakeUp = [this] { return cancelled_; };
        if (share.hang) {
            wake_.wait(lock, wakeUp);
        } else if (share.delay.count() > 0) {
            wake_.wait_for(lock, share.delay, wakeUp);
        }
        if (cancelled_) {
            std::lock_guard<std::mutex> g(s_->m);
            ++s_->cancelled;
            return makeError(kPathFileAccessError, "cancelled");
        }
        return share.answer;
    }

    std::shared_ptr<FakeDriveQueryFactory::Shared> s_;
    const bool oneFlight_;
    std::mutex m_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::atomic<bool> stop_{false};  // cancelled_, for the wait on a held share
    bool asked_ = false;             // the provider is asked once per service
    bool loggedOn_ = false;          // the service keeps its logon for later shares
};

}  // namespace

FakeDriveQueryFactory::FakeDriveQueryFactory() : shared_(std::make_shared<Shared>()) {}
FakeDriveQueryFactory::~FakeDriveQueryFactory() = default;

void FakeDriveQueryFactory::setShare(const std::string& path, FakeShare share) {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->shares[path] = std::move(share);
}

void FakeDriveQueryFactory::failCreate(std::optional<ErrorReport> error) {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->createError = std::move(error);
}

void FakeDriveQueryFactory::setCredentialProvider(std::shared_ptr<CredentialProvider> provider) {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->provider = std::move(provider);
}

void FakeDriveQueryFactory::setOneFlight(bool oneFlight) {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->oneFlight = oneFlight;
}

void FakeDriveQueryFactory::letGo(const std::string& path) {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->letGo.insert(path);
    shared_->letGoneOne.notify_all();
}

void FakeDriveQueryFactory::setCreateDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->createDelay = delay;
}

Result<std::unique_ptr<DriveQueryService>> FakeDriveQueryFactory::create() {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(shared_->m);
        delay = shared_->createDelay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard<std::mutex> lock(shared_->m);
    if (shared_->createError) return *shared_->createError;
    ++shared_->created;
    ++shared_->alive;
    return std::unique_ptr<DriveQueryService>(new FakeService(shared_, shared_->oneFlight));
}

#define TARNWICK_FAKE_GETTER(type, name, expr)        \
    type FakeDriveQueryFactory::name() const {        \
        std::lock_guard<std::mutex> lock(shared_->m); \
        return shared_->expr;                         \
    }
TARNWICK_FAKE_GETTER(std::vector<std::string>, calls, calls)
TARNWICK_FAKE_GETTER(int, servicesCreated, created)
TARNWICK_FAKE_GETTER(int, servicesAlive, alive)
TARNWICK_FAKE_GETTER(int, callsInFlight, inFlight)
TARNWICK_FAKE_GETTER(int, maxCallsInFlight, maxInFlight)
TARNWICK_FAKE_GETTER(int, cancelledCalls, cancelled)
TARNWICK_FAKE_GETTER(int, flights, flights)
TARNWICK_FAKE_GETTER(std::vector<std::string>, logons, logons)
#undef TARNWICK_FAKE_GETTER

}  // namespace tarnwick::drivequery
