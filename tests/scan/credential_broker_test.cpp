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
using drivequery::Secret;

Credentials alice() { return Credentials{"LAB", "alice", Secret("pw")}; }

// Lets window events run until done() or 10 s have passed.
template <typename F>
bool runEventsUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(CredentialBroker, WorkersAskingTogetherShareOneQuestionOnTheWindowThread) {
    std::atomic<int> asked{0};
    const auto windowThread = std::this_thread::get_id();
    bool onWindowThread = true;
    CredentialBroker broker([&](const std::string& host) -> std::optional<Credentials> {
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
            auto c = broker.credentialsFor("h" + std::to_string(i));
            if (c && c->user == "alice" && c->password.reveal() == "pw") ++got;
        });
    EXPECT_TRUE(runEventsUntil([&] { return got == 8; }));
    for (auto& w : workers) w.join();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(onWindowThread);
    EXPECT_TRUE(broker.answered());
    ASSERT_TRUE(broker.knownCredentials("other").has_value());
    EXPECT_EQ(broker.knownCredentials("other")->user, "alice");
}

TEST(CredentialBroker, CancelMeansNoFurtherQuestionThisRun) {
    int asked = 0;
    CredentialBroker broker([&](const std::string&) -> std::optional<Credentials> {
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
    CredentialBroker broker([&](const std::string&) -> std::optional<Credentials> {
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
    CredentialBroker broker([&](const std::string&) -> std::optional<Credentials> {
        ++asked;
        return alice();
    });
    auto c = broker.credentialsFor("h");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->domain, "LAB");
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tarnwick::scan
