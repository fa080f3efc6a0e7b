// The Windows build's logons, through SSPI in place of GSSAPI: Kerberos with
// the logged-on user's own credentials (single sign-on), a typed user and
// password through Negotiate (Kerberos, then NTLM), and the guest logon.
#define SECURITY_WIN32
#include <windows.h>
// windows.h first
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>

#include "platform/smb/gss_auth.h"
#include "platform/smb/share_path.h"
#include "platform/smb/spnego.h"
#include "platform/wide_text.h"

namespace tarnwick::smb {

namespace {

Failure sspiFailure(const char* what, SECURITY_STATUS status) {
    const std::string text = systemMessage(static_cast<DWORD>(status));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    std::string detail =
        std::string(what) + ": " + (text.empty() ? code : text + " (" + code + ")");
    return fail(FailureKind::Auth, detail);
}

// An NTLMSSP message inside a token: the exchange did not go through Kerberos.
bool carriesNtlm(const Bytes& token) {
    static const std::uint8_t kSignature[] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    return std::search(token.begin(), token.end(), std::begin(kSignature), std::end(kSignature)) !=
           token.end();
}

// How an exchange's tokens are framed; the server answers in the form of the
// client's first token. Negotiate speaks SPNEGO (wine's sends NTLMSSP bare),
// the NTLM package bare NTLMSSP, the Kerberos package bare Kerberos.
enum class TokenForm { Spnego, BareNtlm, BareKerberos };

template <std::size_t N>
bool startsWith(const Bytes& token, std::size_t at, const std::uint8_t (&prefix)[N]) {
    return token.size() >= at + N && std::equal(prefix, prefix + N, token.begin() + at);
}

TokenForm formOf(const Bytes& first) {
    static const std::uint8_t kNtlmssp[] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    static const std::uint8_t kSpnegoOid[] = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
    if (startsWith(first, 0, kNtlmssp)) return TokenForm::BareNtlm;
    // [APPLICATION 0] with its length (short or long form), then the mechanism.
    if (first.size() < 2 || first[0] != 0x60) return TokenForm::BareKerberos;
    const std::size_t at = first[1] < 0x80 ? 2 : 2 + (first[1] & 0x7F);
    return startsWith(first, at, kSpnegoOid) ? TokenForm::Spnego : TokenForm::BareKerberos;
}

// A SPNEGO answer whose chosen mechanism is Kerberos (MIT's OID or Microsoft's).
bool answerNamesKerberos(ByteView token) {
    static const std::uint8_t kKrb5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
    static const std::uint8_t kMsKrb5[] = {0x2A, 0x86, 0x48, 0x82, 0xF7, 0x12, 0x01, 0x02, 0x02};
    auto resp = decodeNegTokenResp(token);
    if (!resp.ok() || !resp.value().supportedMech) return false;
    const ByteView mech = *resp.value().supportedMech;
    auto is = [&](const std::uint8_t(&oid)[9]) {
        return mech.size() == sizeof oid && std::equal(oid, oid + sizeof oid, mech.data());
    };
    return is(kKrb5) || is(kMsKrb5);
}

class SspiAuthenticator final : public Authenticator {
  public:
    SspiAuthenticator(LogonKind kind, std::string host) : kind_(kind), host_(std::move(host)) {}
    ~SspiAuthenticator() override {
        if (haveContext_) DeleteSecurityContext(&context_);
        if (haveCred_) FreeCredentialsHandle(&cred_);
    }
    SspiAuthenticator(const SspiAuthenticator&) = delete;
    SspiAuthenticator& operator=(const SspiAuthenticator&) = delete;

    // Without credentials: the logged-on user's. With them: the package may
    // decide between Kerberos and NTLM. On failure start() reports it.
    void acquire(const wchar_t* package, const drivequery::Credentials* credentials) {
        PSecPkgInfoW info = nullptr;
        SECURITY_STATUS st = QuerySecurityPackageInfoW(const_cast<wchar_t*>(package), &info);
        if (st != SEC_E_OK || info == nullptr) {
            setupFailure_ = sspiFailure("no security package", st);
            return;
        }
        maxToken_ = info->cbMaxToken;
        FreeContextBuffer(info);
        TimeStamp expiry;
        if (credentials == nullptr) {
            st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(package),
                                           SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr, nullptr,
                                           &cred_, &expiry);
        } else {
            std::wstring user = wideFromUtf8(credentials->user);
            std::wstring domain = wideFromUtf8(credentials->domain);
            const std::string_view pw = credentials->password.reveal();
            const int n = pw.empty() ? 0
                                     : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pw.data(),
                                                           static_cast<int>(pw.size()), nullptr, 0);
            if (!pw.empty() && n <= 0) {
                setupFailure_ = fail(FailureKind::Auth, "the password is not valid text");
                return;
            }
            // The wide copy lives in a holder that wipes it.
            crypto::SecretBytes wide((static_cast<std::size_t>(n) + 1) * sizeof(wchar_t));
            auto* password = reinterpret_cast<wchar_t*>(wide.mutableView().data());
            if (n > 0)
                MultiByteToWideChar(CP_UTF8, 0, pw.data(), static_cast<int>(pw.size()), password,
                                    n);
            SEC_WINNT_AUTH_IDENTITY_W id{};
            id.User = reinterpret_cast<unsigned short*>(user.data());
            id.UserLength = static_cast<unsigned long>(user.size());
            id.Domain = domain.empty() ? nullptr : reinterpret_cast<unsigned short*>(domain.data());
            id.DomainLength = static_cast<unsigned long>(domain.size());
            id.Password = reinterpret_cast<unsigned short*>(password);
            id.PasswordLength = static_cast<unsigned long>(n);
            id.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
            st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(package),
                                           SECPKG_CRED_OUTBOUND, nullptr, &id, nullptr, nullptr,
                                           &cred_, &expiry);
        }
        if (st != SEC_E_OK) {
            setupFailure_ = credentials == nullptr ? sspiFailure("no Kerberos credentials", st)
                                                   : sspiFailure("no credentials", st);
            return;
        }
        haveCred_ = true;
    }

    // Typed credentials are the password logon until Negotiate is known to
    // have chosen Kerberos.
    LogonKind kind() const override { return kerberosChosen_ ? LogonKind::Kerberos : kind_; }

    Expected<Bytes> start() override {
        if (!haveCred_) return setupFailure_;
        if (kind_ == LogonKind::Kerberos && isIpAddress(host_)) {
            return fail(FailureKind::Auth, "no Kerberos service name for an address");
        }
        std::string name = host_;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!name.empty() && name.back() == '.') name.pop_back();
        target_ = wideFromUtf8("cifs/" + name);
        auto first = advance(nullptr);
        if (first.ok()) form_ = formOf(first.value());
        // Nothing has been sent yet: a Kerberos logon that could not be had
        // leaves the way open to the other kinds. The Kerberos package makes
        // no NTLM; this keeps it so for the user's own logon whatever the package.
        if (first.ok() && kind_ == LogonKind::Kerberos && carriesNtlm(first.value())) {
            return fail(FailureKind::Auth, "no Kerberos ticket for the server");
        }
        return first;
    }

    Expected<Bytes> step(ByteView serverToken) override {
        if (complete_) return malformed("logon continued after it was complete");
        Status checked = checkAnswer(serverToken, false);
        if (!checked.ok()) return checked.error();
        return advance(&serverToken);
    }

    Status finish(ByteView serverToken, bool guestSession) override {
        if (guestSession) return acceptGuestAnswer(kind_);
        if (!complete_) {
            if (serverToken.empty()) return fail(FailureKind::Auth, "server sent no final token");
            Status checked = checkAnswer(serverToken, true);
            if (!checked.ok()) return checked.error();
            auto more = advance(&serverToken);
            if (!more.ok()) return more.error();
            if (!complete_ || !more.value().empty()) {
                return fail(FailureKind::Auth, "logon did not complete");
            }
        }
        if (kind_ == LogonKind::Ntlm) noteChosenPackage();
        if (kind() == LogonKind::Kerberos && (attributes_ & ISC_RET_MUTUAL_AUTH) == 0) {
            return fail(FailureKind::Auth, "server not authenticated");
        }
        return readSessionKey();
    }

    const crypto::SecretBytes& sessionKey() const override { return key_; }

  private:
    // SSPI trusts the lengths and fields a server's token sets: nothing
    // reaches it that the checks did not pass.
    Status checkAnswer(ByteView token, bool final) {
        switch (form_) {
            case TokenForm::BareNtlm:
                return checkBareNtlmToken(token, final);
            case TokenForm::BareKerberos:
                return checkBareKerberosToken(token, final);
            case TokenForm::Spnego:
                break;
        }
        // Negotiate with a typed password may take Kerberos: its answers are
        // then held to Kerberos' form.
        if (kind_ != LogonKind::Kerberos && !spnegoKerberos_)
            spnegoKerberos_ = answerNamesKerberos(token);
        return checkServerToken(spnegoKerberos_ ? LogonKind::Kerberos : kind_, token, final);
    }

    Expected<Bytes> advance(const ByteView* input) {
        SecBuffer inBuf{};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuf};
        if (input != nullptr) {
            inBuf.BufferType = SECBUFFER_TOKEN;
            inBuf.cbBuffer = static_cast<unsigned long>(input->size());
            inBuf.pvBuffer = const_cast<std::uint8_t*>(input->data());
        }
        // A buffer of the package's largest token: wine's Kerberos package
        // cannot allocate one itself (ISC_REQ_ALLOCATE_MEMORY).
        Bytes token(maxToken_);
        SecBuffer outBuf{static_cast<unsigned long>(token.size()), SECBUFFER_TOKEN, token.data()};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
        const unsigned long req = ISC_REQ_MUTUAL_AUTH | ISC_REQ_INTEGRITY | ISC_REQ_CONNECTION;
        TimeStamp expiry;
        SECURITY_STATUS st = InitializeSecurityContextW(
            &cred_, haveContext_ ? &context_ : nullptr, target_.data(), req, 0,
            SECURITY_NATIVE_DREP, input != nullptr ? &inDesc : nullptr, 0, &context_, &outDesc,
            &attributes_, &expiry);
        if (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_I_COMPLETE_NEEDED ||
            st == SEC_I_COMPLETE_AND_CONTINUE) {
            haveContext_ = true;
        }
        if (outBuf.cbBuffer > token.size())
            return fail(FailureKind::Auth, "security package overran its token buffer");
        if (st == SEC_I_COMPLETE_NEEDED || st == SEC_I_COMPLETE_AND_CONTINUE) {
            const SECURITY_STATUS done = CompleteAuthToken(&context_, &outDesc);
            if (done != SEC_E_OK) return sspiFailure("security exchange", done);
            st = st == SEC_I_COMPLETE_NEEDED ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
        }
        if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) {
            return sspiFailure("security exchange", st);
        }
        complete_ = st == SEC_E_OK;
        token.resize(outBuf.cbBuffer);
        return token;
    }

    // A Kerberos exchange under Negotiate is reported, and held to the same
    // proof of the server, as Kerberos.
    void noteChosenPackage() {
        SecPkgContext_NegotiationInfoW info{};
        if (QueryContextAttributesW(&context_, SECPKG_ATTR_NEGOTIATION_INFO, &info) != SEC_E_OK)
            return;
        if (info.PackageInfo == nullptr) return;
        kerberosChosen_ = info.PackageInfo->Name != nullptr &&
                          std::wcscmp(info.PackageInfo->Name, L"Kerberos") == 0;
        FreeContextBuffer(info.PackageInfo);
    }

    Status readSessionKey() {
        SecPkgContext_SessionKey key{};
        // Without the key nothing can be signed: the logon is of no use here,
        // whatever the server thought of it (wine 8's packages give none).
        const SECURITY_STATUS st =
            QueryContextAttributesW(&context_, SECPKG_ATTR_SESSION_KEY, &key);
        if (st != SEC_E_OK) {
            Failure f = sspiFailure("no session key to sign with", st);
            f.kind = FailureKind::Unsupported;
            return f;
        }
        if (key.SessionKey == nullptr || key.SessionKeyLength == 0) {
            if (key.SessionKey != nullptr) FreeContextBuffer(key.SessionKey);
            return fail(FailureKind::Unsupported, "no session key to sign with");
        }
        key_ = crypto::SecretBytes(crypto::ByteView(key.SessionKey, key.SessionKeyLength));
        crypto::secureWipe(key.SessionKey, key.SessionKeyLength);
        FreeContextBuffer(key.SessionKey);
        return {};
    }

    LogonKind kind_;
    std::string host_;
    std::wstring target_;
    unsigned long maxToken_ = 0;
    bool haveCred_ = false;
    bool haveContext_ = false;
    bool complete_ = false;
    bool kerberosChosen_ = false;
    TokenForm form_ = TokenForm::Spnego;
    bool spnegoKerberos_ = false;  // the server's SPNEGO answer named Kerberos
    Failure setupFailure_;
    CredHandle cred_{};
    CtxtHandle context_{};
    unsigned long attributes_ = 0;
    crypto::SecretBytes key_;
};

}  // namespace

std::unique_ptr<Authenticator> makeKerberosAuthenticator(const std::string& host) {
    // The Kerberos package itself, not Negotiate: no NTLM answer made from the
    // user's own logon can go to a server that did not prove itself.
    auto a = std::make_unique<SspiAuthenticator>(LogonKind::Kerberos, host);
    a->acquire(L"Kerberos", nullptr);
    return a;
}

std::unique_ptr<Authenticator> makeNtlmAuthenticator(const std::string& host,
                                                     const drivequery::Credentials& credentials) {
    auto a = std::make_unique<SspiAuthenticator>(LogonKind::Ntlm, host);
    a->acquire(L"Negotiate", &credentials);
    return a;
}

// Each SSPI logon acquires its own credential handle and keeps none after it:
// there is nothing held to drop.
void forgetNtlmCredentials(const drivequery::Credentials&) {}

std::unique_ptr<Authenticator> makeGuestAuthenticator(const std::string& host) {
    // NTLM alone: a KDC has no guest to give a ticket for.
    auto a = std::make_unique<SspiAuthenticator>(LogonKind::Guest, host);
    drivequery::Credentials guest{"", "Guest", drivequery::Secret()};
    a->acquire(L"NTLM", &guest);
    return a;
}

}  // namespace tarnwick::smb
