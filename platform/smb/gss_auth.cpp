#include "platform/smb/gss_auth.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/smb/share_path.h"
#include "platform/smb/spnego.h"

namespace tarnwick::smb {

namespace {

gss_OID_desc kSpnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_desc kKrb5Oid = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};

std::string gssMessage(OM_uint32 code, int type) {
    std::string out;
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
        if (GSS_ERROR(gss_display_status(&minor, code, type, GSS_C_NO_OID, &context, &text))) {
            break;
        }
        if (!out.empty()) out += "; ";
        // Some mechanisms count the terminating NUL in the length.
        std::size_t n = text.length;
        const char* p = static_cast<const char*>(text.value);
        while (n > 0 && p[n - 1] == '\0') --n;
        out.append(p, n);
        gss_release_buffer(&minor, &text);
    } while (context != 0);
    return out;
}

Failure gssFailure(const char* what, OM_uint32 major, OM_uint32 minor) {
    std::string detail = what;
    std::string m = gssMessage(major, GSS_C_GSS_CODE);
    if (!m.empty()) detail += ": " + m;
    if (minor != 0) {
        std::string n = gssMessage(minor, GSS_C_MECH_CODE);
        if (!n.empty()) detail += " (" + n + ")";
    }
    return fail(FailureKind::Auth, detail);
}

class Name {
  public:
    ~Name() {
        OM_uint32 minor = 0;
        if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
    }
    gss_name_t* out() { return &name_; }
    gss_name_t get() const { return name_; }

  private:
    gss_name_t name_ = GSS_C_NO_NAME;
};

// cifs/<host as written, lower-cased>@REALM as one Kerberos principal name: a
// host-based name would go through the library's DNS canonicalization, and a
// forward or reverse answer would choose the server principal. The realm is
// the configuration's mapping for the host; with none it stays empty, which
// asks the KDC for a referral.
std::string servicePrincipal(const std::string& host) {
    std::string name = host;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::string realm;
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) == 0) {
        char** realms = nullptr;
        if (krb5_get_host_realm(ctx, name.c_str(), &realms) == 0 && realms != nullptr) {
            if (realms[0] != nullptr) realm = realms[0];
            krb5_free_host_realm(ctx, realms);
        }
        krb5_free_context(ctx);
    }
    return "cifs/" + name + "@" + realm;
}

// Whether GSSAPI has the mechanism at all (gss-ntlmssp is a package of its own).
bool mechanismInstalled(gss_OID mech) {
    OM_uint32 minor = 0;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    if (GSS_ERROR(gss_indicate_mechs(&minor, &mechs))) return false;
    int present = 0;
    (void)gss_test_oid_set_member(&minor, mech, mechs, &present);
    gss_release_oid_set(&minor, &mechs);
    return present != 0;
}

// A password credential, acquired once and shared by every logon with the
// same user and password: gss-ntlmssp keeps about 6 KB of every credential
// it hands out, so one per logon grows with the run. Logons on other threads
// use it one at a time (use), as the library promises nothing more.
struct SharedCredential {
    using Key = std::array<unsigned char, 32>;
    Key key{};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    std::mutex use;
    ~SharedCredential() {
        OM_uint32 minor = 0;
        if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    }
};

// A digest of the mechanism, user and password, so that the cache itself
// holds no password. False when there is no digest to be had.
bool credentialKey(gss_OID mech, const std::string& user, const drivequery::Secret& password,
                   SharedCredential::Key& out) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return false;
    const std::uint32_t userSize = static_cast<std::uint32_t>(user.size());
    unsigned int n = 0;
    const bool ok =
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx, mech->elements, mech->length) == 1 &&
        EVP_DigestUpdate(ctx, &userSize, sizeof userSize) == 1 &&
        EVP_DigestUpdate(ctx, user.data(), user.size()) == 1 &&
        EVP_DigestUpdate(ctx, password.reveal().data(), password.reveal().size()) == 1 &&
        EVP_DigestFinal_ex(ctx, out.data(), &n) == 1 && n == out.size();
    EVP_MD_CTX_free(ctx);
    return ok;
}

// The process's password credentials, most recently used last. The bound
// leaves room for an authentication file's worth of accounts; past it the
// oldest is acquired again when next used.
class CredentialCache {
  public:
    static CredentialCache& get() {
        static CredentialCache cache;
        return cache;
    }
    std::shared_ptr<SharedCredential> find(const SharedCredential::Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->key != key) continue;
            auto found = *it;
            entries_.erase(it);
            entries_.push_back(found);
            return found;
        }
        return nullptr;
    }
    // Keeps c unless another thread got there first; returns the one kept.
    std::shared_ptr<SharedCredential> keep(std::shared_ptr<SharedCredential> c) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_)
            if (e->key == c->key) return e;
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
        entries_.push_back(c);
        return c;
    }
    void forget(const SharedCredential::Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const auto& e) { return e->key == key; }),
                       entries_.end());
    }

  private:
    static constexpr std::size_t kMaxEntries = 256;
    std::mutex mutex_;
    std::vector<std::shared_ptr<SharedCredential>> entries_;
};

class GssAuthenticator final : public Authenticator {
  public:
    GssAuthenticator(LogonKind kind, std::string host) : kind_(kind), host_(std::move(host)) {}
    ~GssAuthenticator() override {
        OM_uint32 minor = 0;
        if (context_ != GSS_C_NO_CONTEXT) {
            std::unique_lock<std::mutex> lock;
            if (shared_) lock = std::unique_lock<std::mutex>(shared_->use);
            gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
        }
        if (!shared_ && cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
    }
    GssAuthenticator(const GssAuthenticator&) = delete;
    GssAuthenticator& operator=(const GssAuthenticator&) = delete;

    // Acquires the credential and restricts SPNEGO to mech. password may be null
    // (the ticket cache). On failure start() reports it.
    void acquire(const std::string* user, const drivequery::Secret* password, gss_OID mech) {
        if (!mechanismInstalled(mech)) {
            // Said plainly: SPNEGO's own words for it are "an invalid name".
            setupFailure_ =
                fail(FailureKind::Unsupported,
                     mech == &kNtlmOid
                         ? "NTLM support (gss-ntlmssp) is not installed"
                         : "Kerberos support (the GSSAPI krb5 mechanism) is not installed");
            return;
        }
        if (password != nullptr) {
            acquireShared(*user, *password, mech);
            return;
        }
        OM_uint32 minor = 0;
        gss_OID_set_desc spnego = {1, &kSpnegoOid};
        OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &spnego,
                                           GSS_C_INITIATE, &cred_, nullptr, nullptr);
        if (GSS_ERROR(major)) {
            setupFailure_ = gssFailure("no credentials", major, minor);
            return;
        }
        if (restrict(cred_, mech)) ready_ = true;
    }

    LogonKind kind() const override { return kind_; }

    Expected<Bytes> start() override {
        if (!ready_) return setupFailure_;
        if (kind_ == LogonKind::Kerberos && isIpAddress(host_)) {
            return fail(FailureKind::Auth, "no Kerberos service name for an address");
        }
        // NTLM takes the host-based form; it asks no DNS.
        const bool kerberos = kind_ == LogonKind::Kerberos;
        std::string service = kerberos ? servicePrincipal(host_) : "cifs@" + host_;
        gss_buffer_desc buf = {service.size(), const_cast<char*>(service.data())};
        OM_uint32 minor = 0;
        OM_uint32 major = gss_import_name(
            &minor, &buf, kerberos ? GSS_KRB5_NT_PRINCIPAL_NAME : GSS_C_NT_HOSTBASED_SERVICE,
            target_.out());
        if (GSS_ERROR(major)) return gssFailure("service name", major, minor);
        return advance(GSS_C_NO_BUFFER);
    }

    Expected<Bytes> step(ByteView serverToken) override {
        if (complete_) return malformed("logon continued after it was complete");
        Status checked = checkServerToken(kind_, serverToken, false);
        if (!checked.ok()) return checked.error();
        gss_buffer_desc in = {serverToken.size(), const_cast<std::uint8_t*>(serverToken.data())};
        return advance(&in);
    }

    Status finish(ByteView serverToken, bool guestSession) override {
        if (guestSession) return acceptGuestAnswer(kind_);
        if (!complete_) {
            if (serverToken.empty()) return fail(FailureKind::Auth, "server sent no final token");
            Status checked = checkServerToken(kind_, serverToken, true);
            if (!checked.ok()) return checked.error();
            gss_buffer_desc in = {serverToken.size(),
                                  const_cast<std::uint8_t*>(serverToken.data())};
            auto more = advance(&in);
            if (!more.ok()) return more.error();
            if (!complete_ || !more.value().empty()) {
                return fail(FailureKind::Auth, "logon did not complete");
            }
        }
        if (kind_ == LogonKind::Kerberos && (flags_ & GSS_C_MUTUAL_FLAG) == 0) {
            return fail(FailureKind::Auth, "server not authenticated");
        }
        return readSessionKey();
    }

    const crypto::SecretBytes& sessionKey() const override { return key_; }

  private:
    // SPNEGO on cred offers mech alone.
    bool restrict(gss_cred_id_t cred, gss_OID mech) {
        OM_uint32 minor = 0;
        gss_OID_set_desc only = {1, mech};
        OM_uint32 major = gss_set_neg_mechs(&minor, cred, &only);
        if (GSS_ERROR(major)) {
            setupFailure_ = gssFailure("mechanism", major, minor);
            return false;
        }
        return true;
    }

    // The cached credential for user and password, acquired when there is none.
    void acquireShared(const std::string& user, const drivequery::Secret& password, gss_OID mech) {
        SharedCredential::Key key;
        const bool keyed = credentialKey(mech, user, password, key);
        if (keyed) {
            if (auto found = CredentialCache::get().find(key)) {
                shared_ = std::move(found);
                cred_ = shared_->cred;
                ready_ = true;
                return;
            }
        }
        OM_uint32 minor = 0;
        gss_OID_set_desc spnego = {1, &kSpnegoOid};
        Name name;
        gss_buffer_desc userBuf = {user.size(), const_cast<char*>(user.data())};
        OM_uint32 major = gss_import_name(&minor, &userBuf, GSS_C_NT_USER_NAME, name.out());
        if (GSS_ERROR(major)) {
            setupFailure_ = gssFailure("user name", major, minor);
            return;
        }
        // Through the NTLM library's own store: a password given to SPNEGO
        // goes to Kerberos too, which asks the KDC for a ticket with it
        // (and counts a wrong one against the account). The library refuses
        // an empty password but takes the NT hash of it (MD4 of nothing).
        gss_key_value_element_desc element =
            password.empty()
                ? gss_key_value_element_desc{"ntlmssp_nthash", "31d6cfe0d16ae931b73c59d7e0c089c0"}
                : gss_key_value_element_desc{"ntlmssp_password", password.c_str()};
        gss_key_value_set_desc store = {1, &element};
        auto fresh = std::make_shared<SharedCredential>();
        major = gss_acquire_cred_from(&minor, name.get(), GSS_C_INDEFINITE, &spnego, GSS_C_INITIATE,
                                      &store, &fresh->cred, nullptr, nullptr);
        if (GSS_ERROR(major)) {
            setupFailure_ = gssFailure("no credentials", major, minor);
            return;
        }
        if (!restrict(fresh->cred, mech)) return;
        fresh->key = key;
        shared_ = keyed ? CredentialCache::get().keep(std::move(fresh)) : std::move(fresh);
        cred_ = shared_->cred;
        ready_ = true;
    }

    Expected<Bytes> advance(gss_buffer_t input) {
        OM_uint32 minor = 0;
        gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
        OM_uint32 req = GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG;
        std::unique_lock<std::mutex> lock;
        if (shared_) lock = std::unique_lock<std::mutex>(shared_->use);
        OM_uint32 major =
            gss_init_sec_context(&minor, cred_, &context_, target_.get(), &kSpnegoOid, req, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, input, nullptr, &out, &flags_, nullptr);
        Bytes token(static_cast<const std::uint8_t*>(out.value),
                    static_cast<const std::uint8_t*>(out.value) + out.length);
        gss_release_buffer(&minor, &out);
        if (lock.owns_lock()) lock.unlock();
        if (GSS_ERROR(major)) return gssFailure("security exchange", major, minor);
        complete_ = (major & GSS_S_CONTINUE_NEEDED) == 0;
        return token;
    }

    Status readSessionKey() {
        OM_uint32 minor = 0;
        gss_buffer_set_t set = GSS_C_NO_BUFFER_SET;
        OM_uint32 major =
            gss_inquire_sec_context_by_oid(&minor, context_, GSS_C_INQ_SSPI_SESSION_KEY, &set);
        if (GSS_ERROR(major) || set == GSS_C_NO_BUFFER_SET || set->count < 1 ||
            set->elements[0].length == 0) {
            if (set != GSS_C_NO_BUFFER_SET) gss_release_buffer_set(&minor, &set);
            return gssFailure("no session key", major, minor);
        }
        key_ = crypto::SecretBytes(crypto::ByteView(
            static_cast<const std::uint8_t*>(set->elements[0].value), set->elements[0].length));
        crypto::secureWipe(set->elements[0].value, set->elements[0].length);
        gss_release_buffer_set(&minor, &set);
        return {};
    }

    LogonKind kind_;
    std::string host_;
    bool ready_ = false;
    bool complete_ = false;
    Failure setupFailure_;
    gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;  // shared_'s when there is one
    std::shared_ptr<SharedCredential> shared_;
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
    Name target_;
    OM_uint32 flags_ = 0;
    crypto::SecretBytes key_;
};

std::string ntlmUser(const drivequery::Credentials& c) {
    return c.domain.empty() ? c.user : c.domain + "\\" + c.user;
}

}  // namespace

std::unique_ptr<Authenticator> makeKerberosAuthenticator(const std::string& host) {
    auto a = std::make_unique<GssAuthenticator>(LogonKind::Kerberos, host);
    a->acquire(nullptr, nullptr, &kKrb5Oid);
    return a;
}

std::unique_ptr<Authenticator> makeNtlmAuthenticator(const std::string& host,
                                                     const drivequery::Credentials& credentials) {
    auto a = std::make_unique<GssAuthenticator>(LogonKind::Ntlm, host);
    const std::string user = ntlmUser(credentials);
    a->acquire(&user, &credentials.password, &kNtlmOid);
    return a;
}

void forgetNtlmCredentials(const drivequery::Credentials& credentials) {
    SharedCredential::Key key;
    if (credentialKey(&kNtlmOid, ntlmUser(credentials), credentials.password, key))
        CredentialCache::get().forget(key);
}

std::unique_ptr<Authenticator> makeGuestAuthenticator(const std::string& host) {
    auto a = std::make_unique<GssAuthenticator>(LogonKind::Guest, host);
    const std::string user = "Guest";
    const drivequery::Secret none;
    a->acquire(&user, &none, &kNtlmOid);
    return a;
}

}  // namespace tarnwick::smb
