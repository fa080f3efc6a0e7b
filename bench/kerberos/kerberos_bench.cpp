// One probe of a server's shares (connect, NEGOTIATE, logon, every share,
// logoff) with each kind of logon against the same domain controller, runs
// taken in turn, medians printed.
//   tarnwick-kerberos-bench --host HOST --user DOMAIN\USER --tgt CCACHE [--runs N] SHARE...
// The user's password comes on standard input (for the NTLM runs); CCACHE
// holds the user's ticket-granting ticket only. The DC's client environment
// (krb5.conf, name resolution) must already be in place.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"

namespace {

namespace smb = tarnwick::smb;
namespace dq = tarnwick::drivequery;
using Clock = std::chrono::steady_clock;

class KnownCredentials final : public dq::CredentialProvider {
  public:
    explicit KnownCredentials(std::optional<dq::Credentials> c) : c_(std::move(c)) {}
    std::optional<dq::Credentials> knownCredentials(const std::string&) override { return c_; }
    std::optional<dq::Credentials> credentialsFor(const std::string&) override {
        return std::nullopt;
    }

  private:
    std::optional<dq::Credentials> c_;
};

struct Mode {
    const char* name = "";
    smb::LogonKind expect = smb::LogonKind::Kerberos;
    std::string ccache;    // KRB5CCNAME for the run
    std::string copyFrom;  // made afresh from this before each run (not timed)
    std::shared_ptr<dq::CredentialProvider> credentials;
    std::vector<double> ms;       // the whole probe
    std::vector<double> firstMs;  // until the first share answered: the logon included
    std::uint64_t roundTrips = 0;
};

double since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One probe of every share on a new client; false when anything failed.
bool probeOnce(Mode& m, const std::string& host, const std::vector<std::string>& shares) {
    if (!m.copyFrom.empty()) {
        std::error_code ec;
        std::filesystem::copy_file(m.copyFrom, m.ccache,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "cannot copy %s: %s\n", m.copyFrom.c_str(), ec.message().c_str());
            return false;
        }
    }
    ::setenv("KRB5CCNAME", ("FILE:" + m.ccache).c_str(), 1);
    smb::SmbOptions o;
    o.credentials = m.credentials;
    auto transport = smb::TcpTransport::create();
    if (!transport.ok()) return false;
    bool ok = true;
    const Clock::time_point began = Clock::now();
    {
        smb::SmbClient client(o, std::move(transport.value()));
        for (std::size_t i = 0; i < shares.size(); ++i) {
            auto path = smb::parseSharePath("\\\\" + host + "\\" + shares[i]);
            auto facts = path.ok() ? client.probe(path.value()) : path.error();
            if (i == 0) m.firstMs.push_back(since(began));
            if (!facts.ok()) {
                std::fprintf(stderr, "%s: %s: %s\n", m.name, shares[i].c_str(),
                             facts.error().detail.c_str());
                ok = false;
            }
        }
        if (client.logonKind() != m.expect) {
            std::fprintf(stderr, "%s: logged on as %s\n", m.name,
                         client.logonKind() ? smb::logonName(*client.logonKind()) : "nothing");
            ok = false;
        }
        m.roundTrips = client.stats().roundTrips;
    }  // logs off
    m.ms.push_back(since(began));
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage() {
    std::fputs(
        "usage: tarnwick-kerberos-bench --host HOST --user DOMAIN\\USER --tgt CCACHE "
        "[--runs N] SHARE...\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host, user, tgt;
    int runs = 21;
    std::vector<std::string> shares;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--host" || a == "--user" || a == "--tgt" || a == "--runs") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--host") host = v;
            if (a == "--user") user = v;
            if (a == "--tgt") tgt = v;
            if (a == "--runs") runs = std::atoi(v.c_str());
        } else if (!a.empty() && a[0] != '-') {
            shares.push_back(a);
        } else {
            return usage();
        }
    }
    const std::size_t slash = user.find('\\');
    if (host.empty() || slash == std::string::npos || tgt.empty() || shares.empty() || runs < 1) {
        return usage();
    }
    std::string password;
    if (!std::getline(std::cin, password)) {
        std::fputs("no password on standard input\n", stderr);
        return 2;
    }
    dq::Credentials c;
    c.domain = user.substr(0, slash);
    c.user = user.substr(slash + 1);
    c.password = dq::Secret(password);
    std::fill(password.begin(), password.end(), '\0');

    const std::string work = tgt + ".bench";
    std::vector<Mode> modes(3);
    // The service ticket stays in the cache after the first run, as it does
    // for a user between scans.
    modes[0].name = "kerberos, service ticket cached";
    modes[0].ccache = work + "-cached";
    // Only the ticket-granting ticket: the first logon asks the KDC too.
    modes[1].name = "kerberos, first logon (KDC asked)";
    modes[1].ccache = work + "-first";
    modes[1].copyFrom = tgt;
    // No ticket: Kerberos fails before anything is sent, then the password.
    modes[2].name = "ntlm, password given, no ticket";
    modes[2].expect = smb::LogonKind::Ntlm;
    modes[2].ccache = work + "-none";
    for (std::size_t i = 0; i < modes.size(); ++i) {
        modes[i].credentials = std::make_shared<KnownCredentials>(
            modes[i].expect == smb::LogonKind::Ntlm ? std::optional<dq::Credentials>(c)
                                                    : std::nullopt);
    }
    std::error_code ec;
    std::filesystem::copy_file(tgt, modes[0].ccache,
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::remove(modes[2].ccache, ec);

    // One warm-up each (it also puts the service ticket into the cached mode's cache).
    for (Mode& m : modes) {
        if (!probeOnce(m, host, shares)) return 1;
        m.ms.clear();
        m.firstMs.clear();
    }
    for (int r = 0; r < runs; ++r) {
        for (Mode& m : modes) {
            if (!probeOnce(m, host, shares)) return 1;
        }
    }
    std::printf(
        "one probe of %zu shares on a new connection (connect, NEGOTIATE, logon, "
        "queries, logoff), %d runs each, taken in turn:\n",
        shares.size(), runs);
    std::printf("  %-34s %9s %9s %9s %12s %12s\n", "logon", "median", "min", "max", "first share",
                "round trips");
    for (const Mode& m : modes) {
        std::printf("  %-34s %6.1f ms %6.1f ms %6.1f ms %9.1f ms %12llu\n", m.name, median(m.ms),
                    *std::min_element(m.ms.begin(), m.ms.end()),
                    *std::max_element(m.ms.begin(), m.ms.end()), median(m.firstMs),
                    static_cast<unsigned long long>(m.roundTrips));
    }
    std::printf("  (first share: median time until the first share answered, logon included)\n");
    for (const Mode& m : modes) std::filesystem::remove(m.ccache, ec);
    return 0;
}
