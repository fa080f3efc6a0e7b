#pragma once
// The running farm of test servers, as its farm.json (named by TARNWICK_FARM)
// describes it: endpoints, users and the exact values each share answers.

#include <cstdint>
#include <map>
#include <string>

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

}  // namespace tarnwick::smb::testing
