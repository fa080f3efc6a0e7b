#include "tests/kerberos/dc_case.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/smb/error_table.h"
#include "platform/smb/gss_auth.h"
#include "platform/smb/ntlmssp.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/kerberos/tamper_transport.h"

namespace tarnwick::kerberos::testing {

namespace {

// Passes everything to the real exchange and notes how far it got.
class RecordingAuthenticator final : public smb::Authenticator {
  public:
    RecordingAuthenticator(std::unique_ptr<smb::Authenticator> inner,
                           std::shared_ptr<std::vector<Attempt>> log)
        : inner_(std::move(inner)), log_(std::move(log)), index_(log_->size()) {
        log_->push_back(Attempt{inner_->kind(), false, std::nullopt});
    }
    LogonKind kind() const override { return inner_->kind(); }
    smb::Expected<smb::Bytes> start() override {
        auto first = inner_->start();
        (*log_)[index_].started = first.ok();
        return first;
    }
    smb::Expected<smb::Bytes> step(smb::ByteView serverToken) override {
        return inner_->step(serverToken);
    }
    smb::Status finish(smb::ByteView serverToken, bool guestSession) override {
        smb::Status st = inner_->finish(serverToken, guestSession);
        (*log_)[index_].proven = st.ok();
        return st;
    }
    const smb::crypto::SecretBytes& sessionKey() const override { return inner_->sessionKey(); }

  private:
    std::unique_ptr<smb::Authenticator> inner_;
    std::shared_ptr<std::vector<Attempt>> log_;
    std::size_t index_;
};

std::unique_ptr<smb::Authenticator> realAuthenticator(LogonKind kind, const std::string& host,
                                                      const drivequery::Credentials* c) {
    switch (kind) {
        case LogonKind::Kerberos:
            return smb::makeKerberosAuthenticator(host);
        case LogonKind::Ntlm:
            return c != nullptr ? smb::makeNtlmAuthenticator(host, *c) : nullptr;
        case LogonKind::Guest:
            return smb::makeGuestAuthenticator(host);
        case LogonKind::Anonymous:
            return smb::makeAnonymousAuthenticator();
    }
    return nullptr;
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tarnwick-krb-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void LogonLog::install(smb::SmbOptions& options) {
    auto log = attempts_;
    options.makeAuthenticator =
        [log](LogonKind kind, const std::string& host,
              const drivequery::Credentials* c) -> std::unique_ptr<smb::Authenticator> {
        auto inner = realAuthenticator(kind, host, c);
        if (!inner) return nullptr;
        return std::make_unique<RecordingAuthenticator>(std::move(inner), log);
    };
}

std::vector<LogonKind> LogonLog::kinds() const {
    std::vector<LogonKind> out;
    for (const Attempt& a : *attempts_) out.push_back(a.kind);
    return out;
}

std::vector<LogonKind> LogonLog::sent() const {
    std::vector<LogonKind> out;
    for (const Attempt& a : *attempts_)
        if (a.started) out.push_back(a.kind);
    return out;
}

ProbeRun probeAll(const smb::SmbOptions& options, const std::vector<std::string>& paths,
                  std::function<void(smb::Bytes&)> rewrite) {
    ProbeRun run;
    auto tcp = smb::TcpTransport::create();
    if (!tcp.ok()) {
        ADD_FAILURE() << "no transport: " << tcp.error().detail;
        return run;
    }
    std::unique_ptr<smb::Transport> transport = std::move(tcp.value());
    if (rewrite) transport = std::make_unique<TamperTransport>(std::move(transport), rewrite);
    smb::SmbClient client(options, std::move(transport));
    for (const std::string& path : paths) {
        ShareOutcome o;
        o.path = path;
        auto parsed = smb::parseSharePath(path);
        if (!parsed.ok()) {
            o.report = smb::toReport(parsed.error());
        } else {
            auto facts = client.probe(parsed.value());
            if (facts.ok()) {
                o.facts = facts.value();
            } else {
                o.report = smb::toReport(facts.error());
            }
        }
        run.shares.push_back(o);
    }
    run.logon = client.logonKind();
    run.dialect = client.dialect();
    run.signing = client.signing();
    return run;
}

void expectExact(const ShareOutcome& got, const DcShare& want) {
    ASSERT_TRUE(got.facts.has_value()) << got.path << ": " << got.report.text();
    EXPECT_EQ(got.facts->bytes.total, want.total) << got.path;
    EXPECT_EQ(got.facts->bytes.free, want.free) << got.path;
    EXPECT_EQ(got.facts->fileSystem, want.fileSystem) << got.path;
    EXPECT_EQ(got.facts->volumeLabel, want.volume) << got.path;
}

std::string describe(const std::vector<LogonKind>& kinds) {
    std::string out = "[";
    for (LogonKind k : kinds) {
        if (out.size() > 1) out += ", ";
        out += smb::logonName(k);
    }
    return out + "]";
}

const Dc& DcTest::dc() {
    static const std::optional<Dc> loaded = loadDc("TARNWICK_ADDC");
    static const Dc none;
    return loaded ? *loaded : none;
}

const std::optional<Dc>& DcTest::elsewhere() {
    static const std::optional<Dc> loaded = loadDc("TARNWICK_ADDC_ELSEWHERE");
    return loaded;
}

void DcTest::SetUp() {
    if (dc().host.empty()) {
        GTEST_SKIP() << "no domain controller runs (it needs root; see scripts/addc)";
    }
    // nss_wrapper must have been preloaded, or the DC's name would not resolve.
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload != nullptr && std::string(preload).find("nss_wrapper") != std::string::npos)
        << "run through tests/kerberos/with_dc, which sets the DC's client environment";
    dir_ = std::make_unique<TempDir>();
    ASSERT_FALSE(dir_->path().empty());
    ccache_ = dir_->path() + "/ccache";
    ::setenv("KRB5CCNAME", ("FILE:" + ccache_).c_str(), 1);
    ::setenv("KRB5_CONFIG", dc().krb5Config.c_str(), 1);
}

void DcTest::TearDown() {
    // Nothing of this case's may serve the next one in the same process.
    ::setenv("KRB5CCNAME", "FILE:/nonexistent/tarnwick-no-ticket", 1);
    ::unsetenv("NTLM_USER_FILE");
    dir_.reset();
}

void DcTest::ticket(const std::string& user, const std::string& lifetime, const Dc* from) {
    const std::string error = kinit(from != nullptr ? *from : dc(), user, ccache_, lifetime);
    ASSERT_EQ(error, "");
}

drivequery::Credentials DcTest::credentials(const std::string& user, bool wrongPassword) const {
    drivequery::Credentials c;
    c.domain = dc().domain;
    c.user = user;
    c.password = drivequery::Secret(wrongPassword ? dc().user(user).password + "x"
                                                  : dc().user(user).password);
    return c;
}

smb::SmbOptions DcTest::options(std::shared_ptr<drivequery::CredentialProvider> p) {
    smb::SmbOptions o;
    o.credentials = std::move(p);
    o.connectTimeout = std::chrono::milliseconds(3000);
    o.replyTimeout = std::chrono::milliseconds(10000);
    log_.install(o);
    return o;
}

std::vector<std::string> DcTest::allPaths(bool byAddress) const {
    std::vector<std::string> out;
    for (const DcShare& s : dc().shares) out.push_back(dc().path(s.name, byAddress));
    return out;
}

}  // namespace tarnwick::kerberos::testing
