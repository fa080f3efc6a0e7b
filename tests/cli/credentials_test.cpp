// The probe's credentials keep the provider's promise: credentialsFor hands a
// server the credentials it already had only when it accepted them, a server
// being a host and a port; given ones are proven on one server while the
// others wait.

#include "cli/credentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tarnwick::cli {
namespace {

TEST(ProbeCredentials, AgainOnlyToTheServerThatAcceptedThem) {
    ProbeCredentials c(std::string("TW\\alice"), drivequery::Secret("pw"));
    auto known = c.knownCredentials("srv1");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->domain, "TW");
    EXPECT_EQ(known->user, "alice");
    EXPECT_EQ(known->password.reveal(), "pw");
    c.logonResult("srv1", *known, drivequery::LogonOutcome::Accepted);
    // Another entry of the same server (any spelling) has them again.
    EXPECT_TRUE(c.credentialsFor("SRV1:445"));
    // Another port is another server: it gets them once, and after a
    // logon that decided nothing, never again.
    auto otherPort = c.credentialsFor("srv1:4450");
    ASSERT_TRUE(otherPort);
    c.logonResult("srv1:4450", *otherPort, drivequery::LogonOutcome::Undecided);
    EXPECT_FALSE(c.credentialsFor("srv1:4450"));
    EXPECT_TRUE(c.credentialsFor("[::1]:4450"));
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

}  // namespace
}  // namespace tarnwick::cli
