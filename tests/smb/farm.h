#pragma once
// The running farm of test servers, as its farm.json (named by TARNWICK_FARM)
// describes it: endpoints, users and the exact values each share answers.

#include <cstdint>
#include <map>
#include <string>

#include "platform/smb/auth.h"

namespace tarnwick::smb::testing {

struct FarmShare {
    std::string unc;  // \\host\share
    std::string fileSystem;
    std::string volume;  // the label a client reads
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

struct FarmServer {
    std::string host;  // what goes into \\host\share
    std::string address;
    int port = 0;
    std::map<std::string, FarmShare> shares;
};

struct FarmUser {
    std::string name;  // the account that logs on
    std::string password;
};

class Farm {
  public:
    // Loads once; an empty farm (and a test failure) when it cannot be read.
    static const Farm& get();

    [[nodiscard]] const FarmServer& server(const std::string& name) const;
    [[nodiscard]] const FarmUser& user(const std::string& name) const;
    [[nodiscard]] bool loaded() const { return loaded_; }

  private:
    bool loaded_ = false;
    std::map<std::string, FarmServer> servers_;
    std::map<std::string, FarmUser> users_;
};

// Where wine stands in for Windows its security library falls short in two
// ways the farm cases meet: its NTLM cannot log on as a guest (it has no
// empty password), so the client falls back to an anonymous logon, one round
// trip later; and it hands out no session key (SECPKG_ATTR_SESSION_KEY is a
// stub), so no password logon can be signed. False on Linux and on Windows.
[[nodiscard]] bool underWine();

// The logon a server that maps unknown users to guest gets without a password.
[[nodiscard]] LogonKind guestLogonKind();

// Why a case that needs a signed password logon cannot run here, measured
// once with a logon to the farm's signed server; empty where it can.
[[nodiscard]] std::string noSignedPasswordLogon();

#define TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON()                                      \
    do {                                                                            \
        const std::string why_ = ::tarnwick::smb::testing::noSignedPasswordLogon(); \
        if (!why_.empty()) GTEST_SKIP() << why_;                                    \
    } while (false)

}  // namespace tarnwick::smb::testing
