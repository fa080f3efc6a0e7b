// The credentials rule: proven on one server while the others wait, again
// only to a server that accepted them, forgotten when refused or ended, a
// server being a host and a port, and no waiter left blocked by a cancel.
#include "platform/drivequery/credential_rule.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace tarnwick::drivequery {
namespace {

using Take = CredentialRule::Take;

Credentials bob(const char* password) { return Credentials{"LAB", "bob", Secret(password)}; }

struct Handed {
    Take take;
    std::optional<Credentials> got;
};

Handed take(CredentialRule& rule, const std::string& host) {
    CredentialRule::Lock lock(rule);
    Handed h{Take::NoneKnown, std::nullopt};
    h.take = lock.take(host, h.got);
    return h;
}

// takeProven on a thread of its own: it may block until the rule changes.
std::future<Handed> waiter(CredentialRule& rule, const std::string& host) {
    return std::async(std::launch::async, [&rule, host] {
        CredentialRule::Lock lock(rule);
        Handed h{Take::NoneKnown, std::nullopt};
        h.take = lock.takeProven(host, h.got);
        return h;
    });
}

void offer(CredentialRule& rule, Credentials c, const std::string& prover = std::string()) {
    CredentialRule::Lock lock(rule);
    lock.offer(std::move(c), prover);
}

std::string refusedBy(CredentialRule& rule) {
    CredentialRule::Lock lock(rule);
    return lock.refusedBy();
}

// The first server's logon with newly offered credentials ends with outcome,
// while another server waits for that answer.
struct OutcomeCase {
    const char* name;
    LogonOutcome outcome;
    Take waiter;    // what the server that waited gets
    Take sameHost;  // the first server, asking again
    Take nextHost;  // a server that asks after that
    const char* refusedBy;
};

class RuleAfterFirstLogon : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RuleAfterFirstLogon, TheWaitersAndLaterServersGetWhatTheAnswerAllows) {
    const OutcomeCase& c = GetParam();
    CredentialRule rule;
    offer(rule, bob("pw"));
    Handed first = take(rule, "a");
    ASSERT_EQ(first.take, Take::Got);
    ASSERT_EQ(first.got->password.reveal(), "pw");
    EXPECT_EQ(take(rule, "b").take, Take::Wait);  // not before "a" has answered

    std::future<Handed> b = waiter(rule, "b");
    rule.logonResult("a", *first.got, c.outcome);
    const Handed waited = b.get();
    EXPECT_EQ(waited.take, c.waiter);
    EXPECT_EQ(waited.got.has_value(), c.waiter == Take::Got);
    EXPECT_EQ(take(rule, "a").take, c.sameHost);
    EXPECT_EQ(take(rule, "c").take, c.nextHost);
    EXPECT_EQ(refusedBy(rule), c.refusedBy);
}

// Locked out, disabled, password expired and account restriction all reach
// the rule as Ended (the SMB client's outcome table shows each one).
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RuleAfterFirstLogon,
    ::testing::Values(
        // The server that took them may have them again, for another entry of it.
        OutcomeCase{"Accepted", LogonOutcome::Accepted, Take::Got, Take::Got, Take::Got, ""},
        OutcomeCase{"Refused", LogonOutcome::Refused, Take::NoneKnown, Take::NoneKnown,
                    Take::NoneKnown, "a"},
        OutcomeCase{"Ended", LogonOutcome::Ended, Take::NoneKnown, Take::NoneKnown, Take::NoneKnown,
                    "a"},
        // Neither: the waiter proves them now, so the next one waits for it.
        OutcomeCase{"Undecided", LogonOutcome::Undecided, Take::Got, Take::Tried, Take::Wait, ""}),
    [](const ::testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

// Many servers waiting at once: a refusal sends them all on with nothing, a
// proof gives every one of them the credentials once.
class RuleWithManyWaiters : public ::testing::TestWithParam<LogonOutcome> {};

TEST_P(RuleWithManyWaiters, EveryWaiterGoesOnWithTheOneAnswer) {
    CredentialRule rule;
    offer(rule, bob("pw"));
    Handed first = take(rule, "a");
    ASSERT_EQ(first.take, Take::Got);
    std::vector<std::future<Handed>> waiting;
    for (int i = 0; i < 16; ++i) waiting.push_back(waiter(rule, "w" + std::to_string(i)));
    rule.logonResult("a", *first.got, GetParam());
    for (auto& w : waiting) {
        const Handed h = w.get();
        EXPECT_EQ(h.take, GetParam() == LogonOutcome::Accepted ? Take::Got : Take::NoneKnown);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, RuleWithManyWaiters,
                         ::testing::Values(LogonOutcome::Accepted, LogonOutcome::Refused,
                                           LogonOutcome::Ended),
                         [](const ::testing::TestParamInfo<LogonOutcome>& i) {
                             return std::string(i.param == LogonOutcome::Accepted  ? "Accepted"
                                                : i.param == LogonOutcome::Refused ? "Refused"
                                                                                   : "Ended");
                         });

TEST(CredentialRule, AnUndecidedProverPassesTheProofToExactlyOneWaiter) {
    CredentialRule rule;
    offer(rule, bob("pw"));
    Handed first = take(rule, "a");
    std::vector<std::future<Handed>> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(waiter(rule, "w" + std::to_string(i)));
    rule.logonResult("a", *first.got, LogonOutcome::Undecided);
    // One waiter is now proving them; its answer releases the rest.
    std::future<Handed>* prover = nullptr;
    while (prover == nullptr) {
        for (auto& w : waiting)
            if (w.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) prover = &w;
    }
    const Handed proving = prover->get();
    ASSERT_EQ(proving.take, Take::Got);
    for (auto& w : waiting)
        if (&w != prover)
            EXPECT_EQ(w.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    rule.logonResult("wx", *proving.got, LogonOutcome::Accepted);
    for (auto& w : waiting)
        if (&w != prover) EXPECT_EQ(w.get().take, Take::Got);
}

TEST(CredentialRule, ANamedProverGoesFirstAndNewCredentialsStartAfresh) {
    CredentialRule rule;
    EXPECT_EQ(take(rule, "a").take, Take::NoneKnown);
    offer(rule, bob("typo"), "p");
    EXPECT_EQ(take(rule, "q").take, Take::Wait);
    Handed p = take(rule, "p");
    ASSERT_EQ(p.take, Take::Got);
    rule.logonResult("p", *p.got, LogonOutcome::Refused);
    EXPECT_EQ(refusedBy(rule), "p");

    // New ones: the server that refused the old ones may try these.
    offer(rule, bob("right"), "p");
    EXPECT_EQ(refusedBy(rule), "");
    p = take(rule, "p");
    ASSERT_EQ(p.take, Take::Got);
    EXPECT_EQ(p.got->password.reveal(), "right");
    // A late answer about the old ones changes nothing.
    rule.logonResult("x", bob("typo"), LogonOutcome::Refused);
    EXPECT_EQ(take(rule, "q").take, Take::Wait);
    rule.logonResult("p", *p.got, LogonOutcome::Accepted);
    Handed q = take(rule, "q");
    ASSERT_EQ(q.take, Take::Got);
    rule.logonResult("q", *q.got, LogonOutcome::Undecided);
    EXPECT_EQ(take(rule, "q").take, Take::Tried);
}

TEST(ServerKey, AServerIsAHostAndAPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Srv1", "srv1:445", true},
        {"srv1", "SRV1:0445", true},
        {"srv1", "srv1:4450", false},
        {"srv1:4450", "srv1:4451", false},
        {"127.0.0.2", "127.0.0.2:445", true},
        {"127.0.0.2", "127.0.0.3", false},
        {"[fd00::1]", "[FD00::1]:445", true},
        {"[fd00::1]", "fd00::1", true},
        {"[fd00::1]", "[fd00::1]:4450", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverKey(c.a) == serverKey(c.b), c.same) << c.a << " / " << c.b;
}

// Two list entries of one server (one address under two names): the second
// waits for the first's logon, then gets what the first's answer allows.
// Another port of the host is another server and proves nothing for it.
TEST(CredentialRule, AServerThatAcceptedThemHasThemAgainAndAnotherPortIsAnotherServer) {
    CredentialRule rule;
    offer(rule, bob("pw"));
    Handed first = take(rule, "fs1");
    ASSERT_EQ(first.take, Take::Got);
    EXPECT_EQ(take(rule, "FS1:445").take, Take::Wait);  // its logon with them is under way
    std::future<Handed> again = waiter(rule, "fs1:445");
    rule.logonResult("fs1", *first.got, LogonOutcome::Accepted);
    const Handed second = again.get();
    ASSERT_EQ(second.take, Take::Got);
    EXPECT_EQ(second.got->password.reveal(), "pw");
    // A broken-off logon of a later entry takes nothing from what the server proved.
    rule.logonResult("fs1", *second.got, LogonOutcome::Undecided);
    EXPECT_EQ(take(rule, "fs1").take, Take::Got);

    Handed otherPort = take(rule, "fs1:4450");
    ASSERT_EQ(otherPort.take, Take::Got);
    rule.logonResult("fs1:4450", *otherPort.got, LogonOutcome::Undecided);
    EXPECT_EQ(take(rule, "fs1:4450").take, Take::Tried);
    EXPECT_EQ(take(rule, "fs1").take, Take::Got);
}

TEST(CredentialRule, CancelReleasesEveryWaiterAndTheNamedProver) {
    CredentialRule rule;
    offer(rule, bob("pw"), "p");  // p's probe may never come to take them
    std::future<Handed> q = waiter(rule, "q");
    rule.cancel();
    EXPECT_EQ(q.get().take, Take::Cancelled);
    EXPECT_EQ(take(rule, "p").take, Take::Cancelled);
    rule.resume();
    // The reservation is gone: the next server to ask proves them.
    Handed r = take(rule, "r");
    ASSERT_EQ(r.take, Take::Got);
    EXPECT_EQ(take(rule, "p").take, Take::Wait);
    rule.logonResult("r", *r.got, LogonOutcome::Accepted);
    EXPECT_EQ(take(rule, "p").take, Take::Got);
}

}  // namespace
}  // namespace tarnwick::drivequery
