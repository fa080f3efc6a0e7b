#include "tests/kerberos/krb5_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tarnwick::kerberos::testing {

std::string writeKrb5Conf(const std::string& path, const std::string& defaultRealm,
                          const std::map<std::string, std::string>& kdcs) {
    std::ofstream f(path);
    f << "[libdefaults]\n"
         "\tdefault_realm = "
      << defaultRealm
      << "\n"
         "\tdns_lookup_realm = false\n"
         "\tdns_lookup_kdc = false\n"
         "\trdns = false\n"
         "\tdns_canonicalize_hostname = false\n"
         "\tqualify_shortname = \"\"\n"
         "\tudp_preference_limit = 0\n"
         "\tforwardable = false\n\n[realms]\n";
    for (const auto& [realm, kdc] : kdcs) {
        f << "\t" << realm << " = {\n\t\tkdc = " << kdc << "\n\t}\n";
    }
    f << "\n[domain_realm]\n";
    for (const auto& kv : kdcs) {
        std::string domain = kv.first;
        std::transform(domain.begin(), domain.end(), domain.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        f << "\t." << domain << " = " << kv.first << "\n\t" << domain << " = " << kv.first << "\n";
    }
    f.close();
    return f ? std::string() : "cannot write " + path;
}

CountingKdc::CountingKdc() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++calls_;
            ::close(c);
        }
    });
}

CountingKdc::~CountingKdc() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::string CountingKdc::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace tarnwick::kerberos::testing
