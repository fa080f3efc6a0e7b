// Encryption inside the TRANSFORM_HEADER against Microsoft's published SMB
// 3.0 (AES-128-CCM) and 3.1.1 (AES-128-GCM) examples, and every way a
// transform from the network can be malformed.

#include "platform/smb/crypto/transform.h"

#include <gtest/gtest.h>

#include "platform/smb/crypto/session_keys.h"
#include "tests/smb/crypto/hex.h"

namespace tarnwick::smb::crypto {
namespace {

using test::bytesOf;
using test::hex;
using test::repeat;

NonceSource fixedNonce(Bytes value) {
    return [value](MutableByteView nonce) -> Status {
        if (nonce.size() > value.size()) return Error::InvalidArgument;
        std::copy_n(value.begin(), nonce.size(), nonce.begin());
        return {};
    };
}

// The published 3.1.1 exchange: a WRITE request sealed with the client's key
// and the server's reply sealed with its own.
struct Smb311Example {
    SessionKeys keys;
    std::uint64_t sessionId = 0x100000000025;
    Bytes request =
        hex("FE534D4240000100000000000900010008000000000000000500000000000000FFFE000001000000"
            "25000000001000000000000000000000000000000000000031007000170000000000000000000000"
            "0600000004000000010000000400000000000000000000007000000000000000536D623320656E63"
            "72797074696F6E2074657374696E67");
    Bytes requestNonce = hex("C7D6822D269CAF48904C664C");
    Bytes sealedRequest =
        hex("FD534D42BD73D97D2BC9001BCAFAC0FDFF5FEEBCC7D6822D269CAF48904C664C0000000087000000"
            "0000010025000000001000006ECDD2A7AFC7B47763057A041B8FD4DAFFE990B70C9E09D36C084E02"
            "D14EF247F8BDE38ACF6256F8B1D3B56F77FBDEB312FEA5E92CBCC1ED8FB2EBBFAA75E49A4A394BB4"
            "4576545567C24D4C014D47C9FBDFDAFD2C4F9B72F8D256452620A299F48E29E53D6B61D1C13A19E9"
            "1AF013F00D17E3ABC2FC3D36C8C1B6B93973253852DBD442E46EE8");
    Bytes sealedResponse =
        hex("FD534D42ACBE1CB7ED343ADF1725EF144D90D4B0E06831DD2E8EB7B4000000000000000050000000"
            "00000100250000000010000026BBBF949983A6C1C796559D0F2C510CB651D1F7B6AC8DED32A2A0B8"
            "F2D793A815C6F6B848D69767A215841A42D400AE6DDB5F0B44173A014973321FDD7950DA6179159B"
            "82E03C9E18A050FF0EA1C967");
    Bytes response =
        hex("FE534D4240000100000000000900010001000000000000000500000000000000FFFE000001000000"
            "25000000001000000000000000000000000000000000000011000000170000000000000000000000");

    Smb311Example() {
        auto derived = deriveSessionKeys(
            Dialect::Smb311, hex("419FDDF34C1E001909D362AE7FB6AF79"),
            hex("B23F3CBFD69487D9832B79B1594A367CDD950909B774C3A4C412B4FCEA9EDDDB"
                "A7DB256BA2EA30E977F11F9B113247578E0E915C6D2A513B8F2FCA5707DC8770"));
        EXPECT_TRUE(derived.ok());
        if (derived.ok()) keys = std::move(derived).value();
    }
};

struct Smb300Example {
    SessionKeys keys;
    std::uint64_t sessionId = 0x8E40014000011;
    Bytes request =
        hex("FE534D4240000100000000000900400008000000000000000400000000000000"
            "FFFE0000010000001100001400E4080000000000000000000000000000000000"
            "3100700017000000000000000000000015010000390000020100000039020000"
            "00000000000000007000000000000000536D623320656E6372797074696F6E20"
            "74657374696E67");
    // Windows filled all 16 nonce bytes; CCM uses the first 11 and the AAD
    // covers all of them.
    Bytes sealedRequest =
        hex("FD534D4281A286535415445DAE393921E44FA42E66E69A111892584FB5ED524A"
            "744DA3EE87000000000001001100001400E4080025C8FEE16605A437832D1CD5"
            "2DA9F4645333482A175FE5384563F45FCDAFAEF38BC62BA4D5C62897996625A4"
            "4C29BE5658DE2E6117585779E7B59FFD971278D08580D7FA899E410E910EABF5"
            "AA1DB43050B33B49182637759AC15D84BFCDF5B6B238993C0F4CF4D6012023F6"
            "C627297075D84B7803912D0A9639634453595EF3E33FFE4E7AC2AB");
    Bytes sealedResponse =
        hex("FD534D42A6015530A18F6D9AFFE22AFAE8E66484860000000000000011000014"
            "00E4080050000000000001001100001400E40800DBF46435C5F14169293CE079"
            "E344479BF670227E49873F458672C3098DAC467DD5809F369D67409166515787"
            "1483E01F7BECD02064EAC3E235F913668BBC2F097980D4B378F1993EFF6E60D1"
            "77309E5B");
    Bytes response =
        hex("FE534D4240000100000000000900210009000000000000000400000000000000"
            "FFFE0000010000001100001400E4080000000000000000000000000000000000"
            "11000000170000000000000000000000");

    Smb300Example() {
        auto derived = deriveSessionKeys(Dialect::Smb300, hex("B4546771B515F766A86735532DD6C4F0"));
        EXPECT_TRUE(derived.ok());
        if (derived.ok()) keys = std::move(derived).value();
    }
};

TEST(Transform, GcmEncryptionReproducesThePublished311Request) {
    Smb311Example ex;
    auto sealed = encrypt(Cipher::Aes128Gcm, ex.keys.encryptionKey.view(), ex.sessionId, ex.request,
                          fixedNonce(ex.requestNonce));
    ASSERT_TRUE(sealed.ok()) << errorName(sealed.error());
    EXPECT_EQ(sealed.value(), ex.sealedRequest);
}

TEST(Transform, GcmDecryptionOpensThePublished311Messages) {
    Smb311Example ex;
    auto reply = decrypt(Cipher::Aes128Gcm, ex.keys.decryptionKey.view(), ex.sealedResponse);
    ASSERT_TRUE(reply.ok()) << errorName(reply.error());
    EXPECT_EQ(reply.value().message, ex.response);
    EXPECT_EQ(reply.value().sessionId, ex.sessionId);
    // The server opens the request with the same key the client sealed it with.
    auto request = decrypt(Cipher::Aes128Gcm, ex.keys.encryptionKey.view(), ex.sealedRequest);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request.value().message, ex.request);
}

TEST(Transform, CcmDecryptionOpensThePublished30Messages) {
    Smb300Example ex;
    auto reply = decrypt(Cipher::Aes128Ccm, ex.keys.decryptionKey.view(), ex.sealedResponse);
    ASSERT_TRUE(reply.ok()) << errorName(reply.error());
    EXPECT_EQ(reply.value().message, ex.response);
    EXPECT_EQ(reply.value().sessionId, ex.sessionId);
    auto request = decrypt(Cipher::Aes128Ccm, ex.keys.encryptionKey.view(), ex.sealedRequest);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request.value().message, ex.request);
}

TEST(Transform, CcmEncryptionMatchesThePublished30Ciphertext) {
    // We zero the five nonce bytes CCM does not use, where Windows sent
    // random ones: the ciphertext is the same, the tag (over the AAD) is not.
    Smb300Example ex;
    const Bytes nonce11(ex.sealedRequest.begin() + 20, ex.sealedRequest.begin() + 31);
    auto sealed = encrypt(Cipher::Aes128Ccm, ex.keys.encryptionKey.view(), ex.sessionId, ex.request,
                          fixedNonce(nonce11));
    ASSERT_TRUE(sealed.ok());
    const Bytes& out = sealed.value();
    ASSERT_EQ(out.size(), ex.sealedRequest.size());
    EXPECT_EQ(Bytes(out.begin() + 52, out.end()),
              Bytes(ex.sealedRequest.begin() + 52, ex.sealedRequest.end()));
    Bytes expectedNonceField = nonce11;
    expectedNonceField.resize(16, 0);
    EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 36), expectedNonceField);
    EXPECT_EQ(Bytes(out.begin() + 36, out.begin() + 52),
              Bytes(ex.sealedRequest.begin() + 36, ex.sealedRequest.begin() + 52));
    auto back = decrypt(Cipher::Aes128Ccm, ex.keys.encryptionKey.view(), out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().message, ex.request);
}

TEST(Transform, ParsesTheHeaderFields) {
    Smb311Example ex;
    auto h = parseTransformHeader(ex.sealedRequest);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(bytesOf(h.value().signature), hex("BD73D97D2BC9001BCAFAC0FDFF5FEEBC"));
    EXPECT_EQ(bytesOf(h.value().nonce), hex("C7D6822D269CAF48904C664C00000000"));
    EXPECT_EQ(h.value().originalMessageSize, 0x87u);
    EXPECT_EQ(h.value().flags, 1u);
    EXPECT_EQ(h.value().sessionId, ex.sessionId);
    EXPECT_TRUE(isTransformMessage(ex.sealedRequest));
    EXPECT_FALSE(isTransformMessage(ex.request));
    EXPECT_FALSE(isTransformMessage(hex("FD534D")));
}

TEST(Transform, RandomNoncesDifferAndLeaveTheUnusedBytesZero) {
    const Bytes key = repeat(0x3C, 16);
    const Bytes message = repeat(0x61, 100);
    for (Cipher cipher : {Cipher::Aes128Ccm, Cipher::Aes128Gcm}) {
        SCOPED_TRACE(static_cast<int>(cipher));
        auto a = encrypt(cipher, key, 7, message);
        auto b = encrypt(cipher, key, 7, message);
        ASSERT_TRUE(a.ok() && b.ok());
        const std::size_t used = nonceLength(cipher);
        EXPECT_NE(Bytes(a.value().begin() + 20, a.value().begin() + 20 + used),
                  Bytes(b.value().begin() + 20, b.value().begin() + 20 + used));
        EXPECT_EQ(Bytes(a.value().begin() + 20 + used, a.value().begin() + 36),
                  Bytes(16 - used, 0));
        EXPECT_NE(a.value(), b.value());
        for (const Bytes& sealed : {a.value(), b.value()}) {
            auto opened = decrypt(cipher, key, sealed);
            ASSERT_TRUE(opened.ok());
            EXPECT_EQ(opened.value().message, message);
            EXPECT_EQ(opened.value().sessionId, 7u);
        }
    }
}

TEST(Transform, EncryptionFailsWithoutANonce) {
    const Bytes key = repeat(0x3C, 16);
    NonceSource failing = [](MutableByteView) -> Status { return Error::RandomFailure; };
    auto r = encrypt(Cipher::Aes128Gcm, key, 1, repeat(1, 64), failing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Error::RandomFailure);
    auto none = encrypt(Cipher::Aes128Gcm, key, 1, repeat(1, 64), NonceSource());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), Error::RandomFailure);
}

TEST(Transform, EncryptionRejectsBadKeysAndCiphers) {
    auto shortKey = encrypt(Cipher::Aes128Ccm, repeat(1, 15), 1, repeat(1, 64));
    ASSERT_FALSE(shortKey.ok());
    EXPECT_EQ(shortKey.error(), Error::InvalidKey);
    auto badCipher = encrypt(static_cast<Cipher>(3), repeat(1, 16), 1, repeat(1, 64));
    ASSERT_FALSE(badCipher.ok());
    EXPECT_EQ(badCipher.error(), Error::InvalidArgument);
}

// A transform from the network, broken one way at a time.
TEST(Transform, MalformedInputIsAnErrorNeverACrash) {
    Smb311Example ex;
    const Bytes good = ex.sealedResponse;
    const Bytes key = bytesOf(ex.keys.decryptionKey.view());
    auto flip = [&](std::size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    auto withSize = [&](std::uint32_t size) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[36 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        return b;
    };
    auto withFlags = [&](std::uint16_t flags) {
        Bytes b = good;
        b[42] = static_cast<std::uint8_t>(flags);
        b[43] = static_cast<std::uint8_t>(flags >> 8);
        return b;
    };
    Bytes longer = good;
    longer.push_back(0);
    const Bytes headerOnly(good.begin(), good.begin() + 52);
    Bytes plainSmb2 = good;
    plainSmb2[0] = 0xFE;

    struct Case {
        const char* name;
        Bytes input;
        Cipher cipher;
        Bytes key;
        Error expected;
    };
    const Cipher gcm = Cipher::Aes128Gcm;
    const Case cases[] = {
        {"empty", {}, gcm, key, Error::ShortMessage},
        {"protocol id only", hex("FD534D42"), gcm, key, Error::ShortMessage},
        {"one byte short of a header", Bytes(good.begin(), good.begin() + 51), gcm, key,
         Error::ShortMessage},
        {"header without its message", headerOnly, gcm, key, Error::SizeMismatch},
        {"message cut short", Bytes(good.begin(), good.end() - 1), gcm, key, Error::SizeMismatch},
        {"trailing byte", longer, gcm, key, Error::SizeMismatch},
        {"size one too small", withSize(0x4F), gcm, key, Error::SizeMismatch},
        {"size far too large", withSize(0xFFFFFFFF), gcm, key, Error::SizeMismatch},
        {"size zero", withSize(0), gcm, key, Error::SizeMismatch},
        {"plain SMB2 header", plainSmb2, gcm, key, Error::BadProtocolId},
        {"wrong protocol id", flip(3), gcm, key, Error::BadProtocolId},
        {"flags zero", withFlags(0), gcm, key, Error::UnsupportedFlags},
        {"flags of another kind", withFlags(2), gcm, key, Error::UnsupportedFlags},
        {"tag changed", flip(4), gcm, key, Error::AuthenticationFailed},
        {"nonce changed", flip(20), gcm, key, Error::AuthenticationFailed},
        {"unused nonce byte changed", flip(35), gcm, key, Error::AuthenticationFailed},
        {"reserved field changed", flip(40), gcm, key, Error::AuthenticationFailed},
        {"session id changed", flip(44), gcm, key, Error::AuthenticationFailed},
        {"ciphertext changed", flip(60), gcm, key, Error::AuthenticationFailed},
        {"last ciphertext byte changed", flip(good.size() - 1), gcm, key,
         Error::AuthenticationFailed},
        {"the other direction's key", good, gcm, bytesOf(ex.keys.encryptionKey.view()),
         Error::AuthenticationFailed},
        {"the other cipher", good, Cipher::Aes128Ccm, key, Error::AuthenticationFailed},
        {"key too short", good, gcm, Bytes(key.begin(), key.end() - 1), Error::InvalidKey},
        {"no key", good, gcm, {}, Error::InvalidKey},
        {"unknown cipher", good, static_cast<Cipher>(0), key, Error::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decrypt(c.cipher, c.key, c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expected) << errorName(r.error());
    }
}

}  // namespace
}  // namespace tarnwick::smb::crypto
