#pragma once
// Client-side Kerberos settings a case writes for itself: a krb5.conf naming
// the KDCs it wants, and a stand-in KDC that only counts who calls.

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace tarnwick::kerberos::testing {

// Writes a krb5.conf for the given realms (realm -> "address[:port]" of its
// KDC) with the same no-DNS settings as the DC's own; hosts under each realm's
// lower-case name belong to it. Returns "" or what went wrong.
[[nodiscard]] std::string writeKrb5Conf(const std::string& path, const std::string& defaultRealm,
                                        const std::map<std::string, std::string>& kdcs);

// A TCP listener on 127.0.0.1 that accepts and at once drops every
// connection, counting them: a KDC that a logon must not call.
class CountingKdc {
  public:
    CountingKdc();
    ~CountingKdc();
    CountingKdc(const CountingKdc&) = delete;
    CountingKdc& operator=(const CountingKdc&) = delete;

    [[nodiscard]] bool listening() const { return port_ != 0; }
    // "127.0.0.1:port"
    [[nodiscard]] std::string endpoint() const;
    [[nodiscard]] int calls() const { return calls_.load(); }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> calls_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tarnwick::kerberos::testing
