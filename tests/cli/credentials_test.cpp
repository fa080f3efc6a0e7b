// The probe's credentials keep the provider's promise: credentialsFor never
// hands a server the credentials it already had, whether as known ones or
// asked for before, whatever port the host is written with; given ones are
// proven on one server while the others wait.

#include "cli/credentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tarnwick::cli {
namespace {

TEST(ProbeCredentials, NeverTheSameCredentialsTwiceToOneServer) {
    ProbeCredentials c(std::string("TW\\alice"), drivequery::Secret("pw"));
    auto known = c.knownCredentials("srv1");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->domain, "TW");
    EXPECT_EQ(known->user, "alice");
    EXPECT_EQ(known->password.reveal(), "pw");
    EXPECT_FALSE(c.credentialsFor("srv1"));       // already tried there
    EXPECT_FALSE(c.credentialsFor("SRV1:4450"));  // the same server
    c.logonResult("srv1", *known, drivequery::LogonOutcome::Accepted);
    // Another server that has not had them yet gets them once.
    EXPECT_TRUE(c.credentialsFor("srv2"));
    EXPECT_FALSE(c.credentialsFor("srv2"));
    EXPECT_TRUE(c.credentialsFor("[::1]:4450"));
    EXPECT_FALSE(c.credentialsFor("::1"));
}

TEST(ProbeCredentials, OthersWaitForTheFirstAnswerAndARefusalLeavesThemNone) {
    ProbeCredentials c(std::string("alice"), drivequery::Secret("typo"));
    auto first = c.knownCredentials("srv1:4450");
    ASSERT_TRUE(first);
    auto known = std::async(std::launch::async, [&] { return c.knownCredentials("srv2"); });
    auto asked = std::async(std::launch::async, [&] { return c.credentialsFor("srv3"); });
    EXPECT_EQ(known.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    c.logonResult("srv1:4450", *first, drivequery::LogonOutcome::Refused);
    EXPECT_FALSE(known.get());
    EXPECT_FALSE(asked.get());
    EXPECT_FALSE(c.knownCredentials("srv4"));
    EXPECT_FALSE(c.credentialsFor("srv4"));
}

TEST(ProbeCredentials, NothingGivenAndNoTerminalMeansNone) {
    // Standard input of a test is no terminal, so nothing is asked.
    ProbeCredentials none(std::nullopt, std::nullopt);
    EXPECT_FALSE(none.knownCredentials("srv1"));
    EXPECT_FALSE(none.credentialsFor("srv1"));
    ProbeCredentials userOnly(std::string("alice"), std::nullopt);
    EXPECT_FALSE(userOnly.knownCredentials("srv1"));
    EXPECT_FALSE(userOnly.credentialsFor("srv2"));
}

TEST(ProbeCredentials, TheFilesDomainWins) {
    ProbeCredentials c(std::string("alice@tw.test"), drivequery::Secret("pw"),
                       std::string("OTHER"));
    EXPECT_EQ(c.knownCredentials("srv1")->domain, "OTHER");
}

TEST(ServerKey, OneServerWhateverItsPort) {
    EXPECT_EQ(serverKey("Srv1:4450"), "srv1");
    EXPECT_EQ(serverKey("[fe80::1]:445"), "fe80::1");
    EXPECT_EQ(serverKey("fe80::1"), "fe80::1");
    EXPECT_EQ(serverKey("127.0.0.2"), "127.0.0.2");
}

}  // namespace
}  // namespace tarnwick::cli
