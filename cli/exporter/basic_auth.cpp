#include "cli/exporter/basic_auth.h"

#include <crypt.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "cli/exporter/web_config.h"
#include "platform/drivequery/secret.h"

namespace tarnwick::cli::exporter {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest digestOf(const std::string& user, const std::string& password, const std::string& hash) {
    Digest out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, user.c_str(), user.size() + 1) == 1 &&
                    EVP_DigestUpdate(ctx, password.c_str(), password.size() + 1) == 1 &&
                    EVP_DigestUpdate(ctx, hash.data(), hash.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
    EVP_MD_CTX_free(ctx);
    // A failed digest matches nothing remembered: all ones is never stored.
    if (!ok) out.fill(0xFF);
    return out;
}

// A hash of a random password at the given cost, for users nobody configured.
std::string hashNobodyKnows(int cost) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) ==
        nullptr)
        return {};
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    // The password does not matter: every check of an unknown user fails anyway.
    const char* out = crypt_r(salt + 7, salt, data.get());
    std::string hash = out != nullptr && out[0] == '$' ? out : "";
    drivequery::wipeMemory(data.get(), sizeof(crypt_data));
    return hash;
}

}  // namespace

struct BasicAuth::State {
    struct Task {
        std::string user;
        std::string password;
        Done done;
    };
    struct Ready {
        Clock::time_point at;
        bool ok;
        Done done;
        bool operator>(const Ready& o) const { return at > o.at; }
    };

    std::map<std::string, std::string> users;
    std::string nobody;  // the costliest cost's hash of no one's password
    Clock::duration failTime{};

    std::mutex m;
    std::condition_variable work;
    std::condition_variable timer;
    bool stopped = false;
    std::map<std::string, std::deque<Task>> waiting;  // by client address
    std::deque<std::string> turns;                    // addresses with checks waiting
    std::priority_queue<Ready, std::vector<Ready>, std::greater<>> ready;
    std::set<Digest> matched;

    void checker() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            work.wait(lock, [&] { return stopped || !turns.empty(); });
            if (stopped) return;
            // Clients take turns: one that floods waits behind itself only.
            const std::string client = std::move(turns.front());
            turns.pop_front();
            auto& queue = waiting[client];
            Task task = std::move(queue.front());
            queue.pop_front();
            if (queue.empty())
                waiting.erase(client);
            else
                turns.push_back(client);
            lock.unlock();

            const auto began = Clock::now();
            const auto it = users.find(task.user);
            const std::string& hash = it != users.end() ? it->second : nobody;
            const bool ok = bcryptMatches(hash, task.password.c_str()) && it != users.end();
            const Digest digest = ok ? digestOf(task.user, task.password, hash) : Digest{};
            drivequery::wipeMemory(task.password.data(), task.password.size());

            lock.lock();
            if (stopped) return;
            if (ok) {
                if (matched.size() >= 64) matched.clear();
                matched.insert(digest);
            }
            // A success need not hide anything; a failure answers after the
            // time of the costliest hash, for every user and for none.
            ready.push(Ready{ok ? Clock::now() : began + failTime, ok, std::move(task.done)});
            timer.notify_one();
        }
    }

    void answerer() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            if (stopped) return;
            if (ready.empty()) {
                timer.wait(lock);
                continue;
            }
            const auto at = ready.top().at;
            if (Clock::now() < at) {
                timer.wait_until(lock, at);
                continue;
            }
            Ready r = ready.top();
            ready.pop();
            lock.unlock();
            r.done(r.ok);
            lock.lock();
        }
    }
};

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : state_(std::make_shared<State>()) {
    int cost = kLeastBcryptCost;
    std::string costliest;
    for (const auto& [user, hash] : users) {
        const int c = bcryptCost(hash).value_or(kLeastBcryptCost);
        if (costliest.empty() || c > cost) {
            cost = c;
            costliest = hash;
        }
    }
    state_->users = std::move(users);
    state_->nobody = hashNobodyKnows(cost);
    if (!costliest.empty()) {
        const auto began = Clock::now();
        (void)bcryptMatches(costliest, "");
        // A margin over this one timing, so that a check of the costliest
        // hash itself still answers at the same time under some more load.
        state_->failTime = (Clock::now() - began) * 5 / 4;
    }
    // Detached: a check in progress cannot be cut short, and the exporter's
    // stop does not wait for it. Each holds the state it uses.
    for (int i = 0; i < kChecksAtOnce; ++i) std::thread([s = state_] { s->checker(); }).detach();
    std::thread([s = state_] { s->answerer(); }).detach();
}

BasicAuth::~BasicAuth() { stop(); }

void BasicAuth::stop() {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->stopped = true;
        state_->waiting.clear();
        state_->turns.clear();
        while (!state_->ready.empty()) state_->ready.pop();
    }
    state_->work.notify_all();
    state_->timer.notify_all();
}

bool BasicAuth::remembered(const std::string& user, const std::string& password) {
    const auto it = state_->users.find(user);
    if (it == state_->users.end()) return false;
    const Digest digest = digestOf(user, password, it->second);
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->matched.count(digest) != 0;
}

void BasicAuth::check(const std::string& client, const std::string& user, std::string password,
                      Done done) {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->stopped) return;
    auto& queue = state_->waiting[client];
    if (queue.size() >= kWaitingPerClient) {
        drivequery::wipeMemory(password.data(), password.size());
        state_->ready.push(State::Ready{Clock::now() + state_->failTime, false, std::move(done)});
        state_->timer.notify_one();
        return;
    }
    if (queue.empty()) state_->turns.push_back(client);
    queue.push_back(State::Task{user, std::move(password), std::move(done)});
    state_->work.notify_one();
}

BasicAuth::Clock::duration BasicAuth::failTime() const { return state_->failTime; }

}  // namespace tarnwick::cli::exporter
