#pragma once
// Basic authentication against bcrypt hashes, as the web configuration gives
// them, without letting a flood of wrong passwords take the machine or the
// scrapes of a good user: at most a few checks run at once, clients take
// turns by address, a user and password that matched are remembered, and every
// check that fails answers after the same time, whoever the user is.

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::cli::exporter {

class BasicAuth {
  public:
    using Clock = std::chrono::steady_clock;
    using Done = std::function<void(bool)>;
    // Checks running at once; each takes a core while it runs.
    static constexpr int kChecksAtOnce = 2;
    // Checks one client address may have waiting; past that it is refused.
    static constexpr std::size_t kWaitingPerClient = 16;

    // users: user -> bcrypt hash, each one libcrypt can use. Times the
    // costliest hash once, which takes as long as a check of it.
    explicit BasicAuth(std::map<std::string, std::string> users);
    // Stops: no done is called any more. A check in progress is not waited for.
    ~BasicAuth();
    BasicAuth(const BasicAuth&) = delete;
    BasicAuth& operator=(const BasicAuth&) = delete;

    // Whether this user and password matched before (no bcrypt).
    [[nodiscard]] bool remembered(const std::string& user, const std::string& password);
    // Queues a check for a client; done(ok) runs later on another thread, never
    // sooner than failTime() after the check began when it fails.
    void check(const std::string& client, const std::string& user, std::string password, Done done);
    // How long a failed check takes, known user or not.
    [[nodiscard]] Clock::duration failTime() const;
    // Stops as the destructor does.
    void stop();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tarnwick::cli::exporter
