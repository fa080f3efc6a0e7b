// The logon question: once per run, asked on the window thread, shared by every
// worker that needs it, and never able to leave a worker blocked.
#include "scan/credential_broker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

namespace tarnwick::scan {
namespace {

using drivequery::Credentials;
using drivequery::LogonOutcome;
using drivequery::Secret;

Credentials alice() { return Credentials{"LAB", "alice", Secret("pw")}; }

// Lets window events run until done() or the time (10 s) has passed.
template <typename F>
bool runEventsUntil(F done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(CredentialBroker, WorkersAskingTogetherShareOneQuestionOnTheWindowThread) {
    std::atomic<int> asked{0};
    const auto windowThread = std::this_thread::get_id();
    bool onWindowThread = true;
    CredentialBroker broker(
        [&](const std::string& host, const std::string&) -> std::optional<Credentials> {
            ++asked;
            onWindowThread = onWindowThread && std::this_thread::get_id() == windowThread;
            EXPECT_FALSE(host.empty());
            return alice();
        });
    EXPECT_FALSE(broker.knownCredentials("h").has_value());

    std::atomic<int> got{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&, i] {
            const std::string host = "h" + std::to_string(i);
            auto c = broker.credentialsFor(host);
            if (c && c->user == "alice" && c->password.reveal() == "pw") ++got;
            // The first to get them proves them; the others wait for that.
            if (c) broker.logonResult(host, *c, drivequery::LogonOutcome::Accepted);
        });
    EXPECT_TRUE(runEventsUntil([&] { return got == 8; }));
    for (auto& w : workers) w.join();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(onWindowThread);
    EXPECT_TRUE(broker.answered());
    // Asked once: a second ask before that server's logon has ended gets none.
    const std::optional<Credentials> known = broker.knownCredentials("other");
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->user, "alice");
}

TEST(CredentialBroker, CancelMeansNoFurtherQuestionThisRun) {
    int asked = 0;
    CredentialBroker broker(
        [&](const std::string&, const std::string&) -> std::optional<Credentials> {
            ++asked;
            return std::nullopt;
        });
    std::atomic<bool> done{false};
    std::optional<Credentials> first = alice();
    std::thread w([&] {
        first = broker.credentialsFor("h1");
        done = true;
    });
    EXPECT_TRUE(runEventsUntil([&] { return done.load(); }));
    w.join();
    EXPECT_FALSE(first.has_value());
    std::optional<Credentials> later = alice();
    std::thread w2([&] { later = broker.credentialsFor("h2"); });
    w2.join();  // answers without any event running
    EXPECT_FALSE(later.has_value());
    EXPECT_EQ(asked, 1);
}

TEST(CredentialBroker, SuspendReleasesWaitersAndDropsTheUnshownQuestion) {
    int asked = 0;
    CredentialBroker broker(
        [&](const std::string&, const std::string&) -> std::optional<Credentials> {
            ++asked;
            return alice();
        });
    std::atomic<bool> done{false};
    std::optional<Credentials> got = alice();
    std::thread w([&] {
        got = broker.credentialsFor("h1");
        done = true;
    });
    // The question is queued for the window thread, which is busy: cancel.
    while (!done) {
        broker.suspend();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    w.join();
    EXPECT_FALSE(got.has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(broker.answered());

    broker.resume();
    done = false;
    std::thread w2([&] {
        got = broker.credentialsFor("h2");
        done = true;
    });
    EXPECT_TRUE(runEventsUntil([&] { return done.load(); }));
    w2.join();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(got.has_value());
}

TEST(CredentialBroker, WindowThreadCallAsksDirectly) {
    int asked = 0;
    CredentialBroker broker(
        [&](const std::string&, const std::string&) -> std::optional<Credentials> {
            ++asked;
            return alice();
        });
    auto c = broker.credentialsFor("h");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->domain, "LAB");
    EXPECT_EQ(asked, 1);
}

// A worker thread calling the broker, whose answer the window thread waits for.
struct Call {
    std::atomic<bool> done{false};
    std::optional<Credentials> got;
    std::thread t;
    template <typename F>
    explicit Call(F f)
        : t([this, f] {
              got = f();
              done = true;
          }) {}
    ~Call() {
        if (t.joinable()) t.join();
    }
};

// A question log: which server each question named and which server it said
// had refused the details before.
struct Questions {
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<std::optional<Credentials>> answers;
    CredentialBroker::Ask ask() {
        return [this](const std::string& host, const std::string& refusedBy) {
            asked.emplace_back(host, refusedBy);
            std::optional<Credentials> a;
            if (asked.size() <= answers.size()) a = answers[asked.size() - 1];
            return a;
        };
    }
};

Credentials bob(const char* pw) { return Credentials{"", "bob", Secret(pw)}; }

TEST(CredentialBroker, NewDetailsAreProvenOnTheServerAskedBeforeAnotherGetsThem) {
    Questions q;
    q.answers = {bob("pw")};
    CredentialBroker broker(q.ask());
    Call a([&] { return broker.credentialsFor("a:4450"); });
    ASSERT_TRUE(runEventsUntil([&] { return a.done.load(); }));
    ASSERT_TRUE(a.got);
    Call b([&] { return broker.knownCredentials("b"); });
    Call c([&] { return broker.credentialsFor("c"); });
    EXPECT_FALSE(runEventsUntil([&] { return b.done || c.done; }, 50));  // they wait for a
    broker.logonResult("a:4450", *a.got, LogonOutcome::Accepted);
    ASSERT_TRUE(runEventsUntil([&] { return b.done && c.done; }));
    EXPECT_EQ(b.got->user, "bob");
    EXPECT_EQ(c.got->user, "bob");
    EXPECT_EQ(q.asked.size(), 1u);
    // The server that accepted them has them again, for another entry of it;
    // one whose logon decided nothing never again. No question for either.
    EXPECT_TRUE(broker.credentialsFor("A:4450"));
    broker.logonResult("c", *c.got, LogonOutcome::Undecided);
    EXPECT_FALSE(broker.credentialsFor("c:445"));
    EXPECT_EQ(q.asked.size(), 1u);
}

// Refused and ended details are forgotten at once: who waits goes on as if
// none were known, and the next server that needs a logon asks again.
class BrokerRefusal : public ::testing::TestWithParam<LogonOutcome> {};

TEST_P(BrokerRefusal, TheNextServerAsksAgainNamingTheServerThatRefused) {
    Questions q;
    q.answers = {bob("typo"), bob("pw")};
    CredentialBroker broker(q.ask());
    Call a([&] { return broker.credentialsFor("a:4450"); });
    ASSERT_TRUE(runEventsUntil([&] { return a.done.load(); }));
    Call guest([&] { return broker.knownCredentials("g"); });
    broker.logonResult("a:4450", *a.got, GetParam());
    ASSERT_TRUE(runEventsUntil([&] { return guest.done.load(); }));
    EXPECT_FALSE(guest.got);  // a guest server goes on as a guest
    EXPECT_FALSE(broker.knownCredentials("x"));
    Call b([&] { return broker.credentialsFor("b"); });
    ASSERT_TRUE(runEventsUntil([&] { return b.done.load(); }));
    ASSERT_TRUE(b.got);
    EXPECT_EQ(b.got->password.reveal(), "pw");
    EXPECT_EQ(q.asked,
              (std::vector<std::pair<std::string, std::string>>{{"a:4450", ""}, {"b", "a:4450"}}));
    // A late report about the forgotten details changes nothing.
    broker.logonResult("z", bob("typo"), LogonOutcome::Accepted);
    broker.logonResult("b", *b.got, LogonOutcome::Accepted);
    auto known = broker.knownCredentials("y");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->password.reveal(), "pw");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, BrokerRefusal,
                         ::testing::Values(LogonOutcome::Refused, LogonOutcome::Ended),
                         [](const auto& i) {
                             return i.param == LogonOutcome::Refused ? std::string("Refused")
                                                                     : std::string("Ended");
                         });

TEST(CredentialBroker, UndecidedDetailsAreProvenByTheNextServer) {
    Questions q;
    q.answers = {bob("pw")};
    CredentialBroker broker(q.ask());
    Call a([&] { return broker.credentialsFor("a"); });
    ASSERT_TRUE(runEventsUntil([&] { return a.done.load(); }));
    Call b([&] { return broker.knownCredentials("b"); });
    broker.logonResult("a", *a.got, LogonOutcome::Undecided);
    ASSERT_TRUE(runEventsUntil([&] { return b.done.load(); }));
    ASSERT_TRUE(b.got);  // b proves them now; c waits for b
    Call c([&] { return broker.knownCredentials("c"); });
    EXPECT_FALSE(runEventsUntil([&] { return c.done.load(); }, 50));
    broker.logonResult("b", *b.got, LogonOutcome::Accepted);
    ASSERT_TRUE(runEventsUntil([&] { return c.done.load(); }));
    EXPECT_TRUE(c.got);
    EXPECT_EQ(q.asked.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::scan
