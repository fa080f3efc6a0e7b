#pragma once
// A running test domain controller as its addc.json describes it (names,
// accounts, the exact values of each share), and the programs the tests run
// against it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::kerberos::testing {

struct DcShare {
    std::string name;  // "C$"
    std::string fileSystem;
    std::string volume;  // the label a client reads
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    bool encrypted = false;  // the share requires encryption
};

struct DcUser {
    std::string name;       // "tw_user"
    std::string principal;  // "tw_user@TARNWICK.TEST"
    std::string password;
};

struct Dc {
    std::string stateDir;  // what `addc kinit --state` takes
    std::string host;      // "dc1.tarnwick.test"
    std::string address;   // "127.0.0.x"
    std::string realm;
    std::string domain;      // NetBIOS domain name
    std::string krb5Config;  // the client's krb5.conf for this realm
    std::map<std::string, DcUser> users;
    std::vector<DcShare> shares;  // in the order of the share list

    // Fails the test (and returns an empty entry) for an unknown name.
    [[nodiscard]] const DcUser& user(const std::string& name) const;
    [[nodiscard]] const DcShare& share(const std::string& name) const;
    // "\\host\share", or "\\address\share" by address.
    [[nodiscard]] std::string path(const std::string& share, bool byAddress = false) const;
};

// The DC whose addc.json the environment variable names; nullopt when the
// variable is unset or the file is missing (the DC fixture was skipped, as it
// is for anyone but root). A file that is there but unreadable fails the test.
[[nodiscard]] std::optional<Dc> loadDc(const char* variable);

struct ProgramResult {
    int exitCode = -1;  // -1: did not start or was killed
    std::string out;
    std::string err;
};

// Runs a program (no shell) with input on its standard input; the
// environment is the test's own.
[[nodiscard]] ProgramResult runProgram(const std::vector<std::string>& argv,
                                       const std::string& input = std::string());

// Gets the user's ticket into the ccache file through `addc kinit`; an empty
// result, or what went wrong.
[[nodiscard]] std::string kinit(const Dc& dc, const std::string& user, const std::string& ccache,
                                const std::string& lifetime = std::string());

}  // namespace tarnwick::kerberos::testing
