// The exporter's rules without a server: the scrape's time budget, which targets it probes, the web
// configuration, and probes shared, bounded and cut at their deadline over a scripted drive query
// service.

#include "cli/exporter/exporter.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cli/exporter/prober.h"
#include "cli/exporter/web_config.h"
#include "platform/drivequery/fake_drive_query.h"

namespace {

namespace ex = tarnwick::cli::exporter;
namespace dq = tarnwick::drivequery;
using namespace std::chrono_literals;

struct BudgetCase {
    const char* header;
    std::optional<double> cap;
    std::int64_t ms;
};

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, LeavesRoomToAnswerWithinTheScrapeTimeout) {
    const BudgetCase& c = GetParam();
    const auto budget = ex::scrapeBudget(c.header, c.cap);
    EXPECT_EQ(budget.count(), c.ms) << (c.header ? c.header : "none");
    // The probe's deadline is taken on the steady clock: it must not overflow.
    const auto now = ex::Prober::Clock::now();
    EXPECT_GE(now + budget, now);
}

// A header Prometheus would not send is as none; a huge one is bounded by the
// longest -t (3600 s, less its margin).
INSTANTIATE_TEST_SUITE_P(
    Headers, Budget,
    ::testing::Values(
        BudgetCase{"10", std::nullopt, 9000}, BudgetCase{"1.5", std::nullopt, 1250},
        BudgetCase{"0.4", std::nullopt, 200}, BudgetCase{"30", 5.0, 5000},
        BudgetCase{"2", 5.0, 1750}, BudgetCase{nullptr, 3.0, 3000},
        BudgetCase{nullptr, std::nullopt, 10000}, BudgetCase{"1e12", std::nullopt, 10000},
        BudgetCase{"1000000000000", std::nullopt, 3240000}, BudgetCase{"1000000000000", 5.0, 5000},
        BudgetCase{"99999999999999999999999999999999999999", std::nullopt, 3240000},
        BudgetCase{"1e300", std::nullopt, 10000}, BudgetCase{"-5", 4.0, 4000},
        BudgetCase{"-0", std::nullopt, 10000}, BudgetCase{"0", 4.0, 4000},
        BudgetCase{"0.000", std::nullopt, 10000}, BudgetCase{"nan", std::nullopt, 10000},
        BudgetCase{"inf", std::nullopt, 10000}, BudgetCase{"-inf", 2.0, 2000},
        BudgetCase{"garbage", std::nullopt, 10000}, BudgetCase{"", std::nullopt, 10000},
        BudgetCase{" 10", std::nullopt, 10000}, BudgetCase{"10s", std::nullopt, 10000},
        BudgetCase{"+10", std::nullopt, 10000}, BudgetCase{"0x10", std::nullopt, 10000}));

TEST(Targets, OnlyEntriesOfTheListByNameOrAddressAsWritten) {
    const std::vector<tarnwick::cli::ListEntry> list = {
        {"fs1", "10.0.0.1"}, {"Fs2", "fs2.example.org:4450"}, {"blank", ""}, {"10.0.0.1", "x"}};
    const auto name = [&](const std::string& t) -> std::string {
        const auto* e = ex::findEntry(list, t);
        return e ? e->name : "-";
    };
    EXPECT_EQ(name("fs1"), "fs1");
    EXPECT_EQ(name("10.0.0.1"), "10.0.0.1");  // a name comes before an address
    EXPECT_EQ(name("FS2.example.ORG:4450"), "Fs2");
    EXPECT_EQ(name("fs2.example.org"), "-");  // not as written: the port is part of it
    EXPECT_EQ(name("fs2"), "-");              // names are matched exactly
    EXPECT_EQ(name("blank"), "-");            // no address, no server
    EXPECT_EQ(name(""), "-");
    EXPECT_EQ(name("10.0.0.2"), "-");
    EXPECT_EQ(name("\\\\10.0.0.1\\C$"), "-");
}

struct ConfigCase {
    const char* yaml;
    const char* error;  // nullptr: accepted
};

class WebConfigText : public ::testing::TestWithParam<ConfigCase> {};

constexpr const char* kHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

TEST_P(WebConfigText, AcceptsWhatIsHonouredAndRefusesTheRest) {
    const ConfigCase& c = GetParam();
    std::string error;
    auto config = ex::parseWebConfig(c.yaml, "/nonexistent", error);
    if (c.error == nullptr) {
        EXPECT_TRUE(config) << error;
    } else {
        EXPECT_FALSE(config);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebConfigText,
    ::testing::Values(
        ConfigCase{"", nullptr}, ConfigCase{"basic_auth_users:\n", nullptr},
        ConfigCase{"basic_auth_users:\n  prometheus: "
                   "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW\n",
                   nullptr},
        ConfigCase{"basic_auth_users:\n  prometheus: secret\n", "not bcrypt"},
        ConfigCase{"basic_auth_users:\n  prometheus: $1$abc$def\n", "not bcrypt"},
        ConfigCase{"basic_auth_users:\n  prometheus:\n    - a\n", "not bcrypt"},
        ConfigCase{"basic_auth_users: [a]\n", "basic_auth_users"},
        ConfigCase{"tls_server_config:\n  cert_file: a.crt\n", "key_file"},
        ConfigCase{"tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n", "a.crt"},
        ConfigCase{"tls_server_config:\n  cert_file: a\n  key_file: b\n  curve_preferences: []\n",
                   "curve_preferences is not supported"},
        ConfigCase{"http_server_config:\n  http2: true\n", "http_server_config"},
        ConfigCase{"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS14\n",
                   "min_version takes TLS10"},
        ConfigCase{"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n  "
                   "max_version: TLS12\n",
                   "min_version is above max_version"},
        ConfigCase{"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: "
                   "RequireAndVerifyClientCert\n",
                   "needs client_ca_file"},
        ConfigCase{
            "tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: Always\n",
            "client_auth_type Always"},
        ConfigCase{"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: "
                   "[TLS_RSA_WITH_RC4_128_SHA]\n",
                   "TLS_RSA_WITH_RC4_128_SHA is not supported"},
        // GnuTLS takes key exchanges, ciphers and MACs apart: this pair would
        // bring two suites more.
        ConfigCase{"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: "
                   "[TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "
                   "TLS_RSA_WITH_AES_256_GCM_SHA384]\n",
                   "would also allow"},
        ConfigCase{"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: "
                   "TLS_RSA_WITH_AES_128_GCM_SHA256\n",
                   "not a list"},
        ConfigCase{"basic_auth_users:\n  a: "
                   "$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW\n",
                   "cost 03"},
        ConfigCase{"basic_auth_users:\n  a: "
                   "$2a$99$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW\n",
                   "cost 99"},
        ConfigCase{"basic_auth_users:\n  a: "
                   "$2a$31$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW\n",
                   "cost 31"},
        ConfigCase{"basic_auth_users:\n  a: "
                   "$2a$05$!!!!!!!!!!!!!!!!!!!!!.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW\n",
                   "cannot be used"},
        ConfigCase{"- a\n- b\n", "mapping"}, ConfigCase{"a: [\n", "YAML"}));

TEST(Bcrypt, MatchesTheReferenceVectorOnly) {
    EXPECT_TRUE(ex::bcryptMatches(kHash, "U*U"));
    EXPECT_FALSE(ex::bcryptMatches(kHash, "U*V"));
    EXPECT_FALSE(ex::bcryptMatches(kHash, ""));
    EXPECT_FALSE(ex::bcryptMatches("$2a$05$short", "U*U"));
    // $2b$ and $2y$ are the same algorithm for such a password.
    std::string b = kHash;
    b[2] = 'b';
    EXPECT_TRUE(ex::bcryptMatches(b, "U*U"));
    b[2] = 'y';
    EXPECT_TRUE(ex::bcryptMatches(b, "U*U"));
}

tarnwick::fanout::Job jobOf(const std::string& path) {
    tarnwick::fanout::Job job;
    job.host = "srv";
    job.paths = {path};
    return job;
}

class ProberTest : public ::testing::Test {
  protected:
    std::shared_ptr<dq::FakeDriveQueryFactory> factory =
        std::make_shared<dq::FakeDriveQueryFactory>();
    static dq::FakeShare drive() {
        dq::FakeShare s;
        s.answer = dq::FakeDrive(1, 2, "NTFS", "SYS", "\\\\srv\\C$");
        return s;
    }
    void waitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST_F(ProberTest, TwoScrapesAtOnceShareOneProbe) {
    dq::FakeShare s = drive();
    s.held = true;
    factory->setShare("\\\\srv\\C$", s);
    ex::Prober prober(factory, 4);
    const auto deadline = ex::Prober::Clock::now() + 10s;
    bool firstShared = true;
    bool secondShared = false;
    auto first = std::async(std::launch::async, [&] {
        return prober.probe("srv|C", jobOf("\\\\srv\\C$"), deadline, &firstShared);
    });
    waitFor([&] { return factory->callsInFlight() == 1; });
    auto second = std::async(std::launch::async, [&] {
        return prober.probe("srv|C", jobOf("\\\\srv\\C$"), deadline, &secondShared);
    });
    std::this_thread::sleep_for(50ms);
    factory->letGo("\\\\srv\\C$");
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(a, b);
    EXPECT_FALSE(firstShared);
    EXPECT_TRUE(secondShared);
    ASSERT_TRUE(a->answers[0] && a->answers[0]->ok());
    EXPECT_EQ(factory->servicesCreated(), 1);
    // Once it has ended, the next scrape probes anew.
    (void)prober.probe("srv|C", jobOf("\\\\srv\\C$"), ex::Prober::Clock::now() + 10s,
                       &secondShared);
    EXPECT_FALSE(secondShared);
    EXPECT_EQ(factory->servicesCreated(), 2);
}

TEST_F(ProberTest, AServerThatNeverAnswersEndsAtTheDeadlineAndIsCut) {
    dq::FakeShare s;
    s.hang = true;
    factory->setShare("\\\\srv\\C$", s);
    ex::Prober prober(factory, 2);
    const auto start = ex::Prober::Clock::now();
    auto outcome = prober.probe("srv|C", jobOf("\\\\srv\\C$"), start + 300ms);
    const auto took = ex::Prober::Clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(outcome->timedOut);
    EXPECT_FALSE(outcome->answers[0]);
    waitFor([&] { return factory->cancelledCalls() == 1 && factory->servicesAlive() == 0; });
    EXPECT_EQ(prober.inFlight(), 0);
}

TEST_F(ProberTest, AJoinerWhoseDeadlineComesFirstGetsNoAnswers) {
    dq::FakeShare s;
    s.hang = true;
    factory->setShare("\\\\srv\\C$", s);
    ex::Prober prober(factory, 2);
    auto owner = std::async(std::launch::async, [&] {
        return prober.probe("k", jobOf("\\\\srv\\C$"), ex::Prober::Clock::now() + 3s);
    });
    waitFor([&] { return factory->callsInFlight() == 1; });
    bool shared = false;
    const auto start = ex::Prober::Clock::now();
    auto joined = prober.probe("k", jobOf("\\\\srv\\C$"), start + 100ms, &shared);
    EXPECT_LT(ex::Prober::Clock::now() - start, 1s);
    EXPECT_TRUE(shared);
    EXPECT_TRUE(joined->timedOut);
    ASSERT_EQ(joined->answers.size(), 1u);
    EXPECT_FALSE(joined->answers[0]);
    EXPECT_TRUE(owner.get()->timedOut);
}

TEST_F(ProberTest, AtMostJobsServersAtOnce) {
    std::vector<std::future<void>> scrapes;
    ex::Prober prober(factory, 3);
    for (int i = 0; i < 12; ++i) {
        const std::string path = "\\\\srv" + std::to_string(i) + "\\C$";
        dq::FakeShare s = drive();
        s.delay = 30ms;
        factory->setShare(path, s);
        scrapes.push_back(std::async(std::launch::async, [&prober, path, i] {
            auto o = prober.probe(std::to_string(i), jobOf(path), ex::Prober::Clock::now() + 10s);
            EXPECT_TRUE(o->answers[0] && o->answers[0]->ok());
        }));
    }
    for (auto& f : scrapes) f.get();
    EXPECT_EQ(factory->maxCallsInFlight(), 3);
}

TEST_F(ProberTest, AnExporterRunningForLongKeepsOnlyTheProbesInHand) {
    factory->setShare("\\\\srv\\C$", drive());
    ex::Prober prober(factory, 2);
    std::size_t most = 0;
    for (int i = 0; i < 1500; ++i) {
        auto o = prober.probe("k", jobOf("\\\\srv\\C$"), ex::Prober::Clock::now() + 10s);
        ASSERT_TRUE(o->answers[0] && o->answers[0]->ok()) << i;
        waitFor([&] { return factory->servicesAlive() == 0; });
        most = std::max(most, prober.engineJobs());
    }
    EXPECT_LE(most, 1u);
    EXPECT_EQ(factory->servicesCreated(), 1500);
}

}  // namespace
