// The checks a server's security token passes before the security library
// sees it, on tokens captured from smbd and on their damaged copies.

#include "platform/smb/spnego.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tarnwick::smb {
namespace {

Bytes seed(const std::string& name) {
    std::ifstream in(std::string(TARNWICK_SMB_CORPUS) + "/server_token/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string verdict(LogonKind kind, ByteView token, bool final) {
    Status st = checkServerToken(kind, token, final);
    return st.ok() ? "ok" : st.error().detail;
}

TEST(ServerToken, CapturedTokensPass) {
    const Bytes challenge = seed("smbd_spnego_challenge");
    const Bytes accepted = seed("smbd_spnego_accepted");
    const Bytes kerberos = seed("kerberos_ap_rep_shape");
    ASSERT_FALSE(challenge.empty());
    for (LogonKind kind : {LogonKind::Ntlm, LogonKind::Guest}) {
        EXPECT_EQ(verdict(kind, challenge, false), "ok");
        EXPECT_EQ(verdict(kind, accepted, true), "ok");
        EXPECT_EQ(verdict(kind, ByteView(), true), "ok");
    }
    EXPECT_EQ(verdict(LogonKind::Kerberos, kerberos, true), "ok");
    auto r = decodeNegTokenResp(challenge);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().negState, 1u);
    ASSERT_TRUE(r.value().responseToken);
    EXPECT_EQ(r.value().responseToken->size(), 104u);
    EXPECT_FALSE(r.value().mechListMic);
}

TEST(ServerToken, EveryCutIsRefused) {
    const std::pair<const char*, bool> tokens[] = {{"smbd_spnego_challenge", false},
                                                   {"smbd_spnego_accepted", true}};
    for (const auto& [name, final] : tokens) {
        const Bytes t = seed(name);
        for (std::size_t n = 1; n < t.size(); ++n) {
            EXPECT_NE(verdict(LogonKind::Ntlm, ByteView(t.data(), n), final), "ok")
                << name << " cut at " << n;
        }
    }
}

Bytes with(Bytes b, std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return b;
}

TEST(ServerToken, DamagedTokensAreRefusedWithTheirReason) {
    const Bytes challenge = seed("smbd_spnego_challenge");
    const Bytes accepted = seed("smbd_spnego_accepted");
    const Bytes kerberos = seed("kerberos_ap_rep_shape");
    // The challenge's own NTLMSSP bytes start after the SPNEGO header.
    const std::size_t ntlm = challenge.size() - 104;
    // The accepted answer's mechListMIC (a3 12 04 10 <16>) cut to 15 bytes.
    Bytes shortMic = accepted;
    ASSERT_EQ(shortMic.size(), 29u);
    shortMic.pop_back();
    for (std::size_t at : {1u, 3u, 10u, 12u}) --shortMic[at];
    struct Case {
        const char* name;
        LogonKind kind;
        Bytes token;
        bool final;
        const char* detail;
    };
    const Case cases[] = {
        {"raw NTLMSSP", LogonKind::Ntlm, Bytes(challenge.begin() + ntlm, challenge.end()), false,
         "not a SPNEGO answer"},
        {"indefinite length", LogonKind::Ntlm, with(challenge, 1, 0x80), false,
         "not a SPNEGO answer"},
        {"state out of range", LogonKind::Ntlm, with(challenge, 9, 7), false,
         "SPNEGO answer with a bad state"},
        {"state where the token goes", LogonKind::Ntlm, with(challenge, 5, 0xA2), false,
         "SPNEGO answer with a bad token"},
        {"unknown field", LogonKind::Ntlm, with(challenge, 5, 0xA7), false,
         "SPNEGO answer has an unknown field"},
        {"no challenge inside", LogonKind::Ntlm, accepted, false,
         "SPNEGO answer without the NTLMSSP challenge"},
        {"challenge as final", LogonKind::Ntlm, challenge, true,
         "an NTLMSSP message after the challenge"},
        {"short integrity check", LogonKind::Ntlm, shortMic, true,
         "SPNEGO answer with a bad integrity check"},
        {"lone surrogate in the target name", LogonKind::Ntlm, with(challenge, ntlm + 0x39, 0xD8),
         false, "NTLMSSP target name is not UTF-16"},
        {"lone surrogate in a name", LogonKind::Ntlm, with(challenge, ntlm + 0x41, 0xDC), false,
         "NTLMSSP target info with a bad field"},
        {"empty target name", LogonKind::Guest, with(challenge, ntlm + 12, 0), false,
         "NTLMSSP challenge without a target name"},
        {"NTLM for Kerberos", LogonKind::Kerberos, challenge, true, "Kerberos token is not DER"},
        {"AP-REP length", LogonKind::Kerberos, with(kerberos, kerberos.size() - 43, 0x30), true,
         "Kerberos token is not DER"},
        {"not an AP-REP", LogonKind::Kerberos, with(kerberos, 41, 0x30), true,
         "Kerberos token is not DER"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict(c.kind, c.token, c.final), c.detail) << c.name;
    }
}

TEST(ServerToken, DerDepthAndLengthsAreBounded) {
    // 40 nested SEQUENCEs: well formed, but deeper than any token.
    Bytes deep;
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.begin(), {0x30, static_cast<std::uint8_t>(2 * i)});
    EXPECT_FALSE(derWellFormed(deep));
    EXPECT_TRUE(derWellFormed(Bytes(deep.end() - 8, deep.end())));
    // A five-byte length and a length past the end.
    EXPECT_FALSE(derWellFormed(Bytes{0x04, 0x85, 0, 0, 0, 0, 1, 0}));
    EXPECT_FALSE(derWellFormed(Bytes{0x04, 0x82, 0xFF, 0xFF, 1}));
    EXPECT_TRUE(derWellFormed(Bytes{0x04, 0x82, 0x00, 0x01, 1}));
}

}  // namespace
}  // namespace tarnwick::smb
