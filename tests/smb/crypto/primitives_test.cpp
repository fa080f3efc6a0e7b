// Known answers for the primitives (RFC 4493, RFC 4231, FIPS 180, the GCM
// reference vectors) and a cross-check of the KDF against OpenSSL's own KBKDF.

#include "platform/smb/crypto/primitives.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <string>

#include "tests/smb/crypto/hex.h"

namespace tarnwick::smb::crypto {
namespace {

using test::bytesOf;
using test::hex;
using test::repeat;

struct MacCase {
    const char* name;
    Bytes key;
    Bytes data;
    Bytes expected;
};

TEST(AesCmac, MatchesRfc4493Examples) {
    const Bytes key = hex("2b7e1516 28aed2a6 abf71588 09cf4f3c");
    const Bytes message =
        hex("6bc1bee2 2e409f96 e93d7e11 7393172a ae2d8a57 1e03ac9c 9eb76fac 45af8e51"
            "30c81c46 a35ce411 e5fbc119 1a0a52ef f69f2445 df4f9b17 ad2b417b e66c3710");
    // Lengths 0, 16, 40 and 64 cover the empty, one exact block, a padded
    // last block and several exact blocks.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "bb1d6929 e9593728 7fa37d12 9b756746"},
        {16, "070a16b4 6b4d4144 f79bdd9d d04a287c"},
        {40, "dfa66747 de9ae630 30ca3261 1497c827"},
        {64, "51f0bebf 7e3b9d92 fc497417 79363cfe"},
    };
    for (const auto& [length, expected] : cases) {
        SCOPED_TRACE(length);
        auto tag = aesCmac(key, ByteView(message.data(), length));
        ASSERT_TRUE(tag.ok());
        EXPECT_EQ(bytesOf(tag.value()), hex(expected));
    }
}

TEST(AesCmac, RejectsKeysThatAreNotAes128) {
    for (std::size_t n : {0u, 15u, 17u, 32u}) {
        auto tag = aesCmac(repeat(1, n), hex("00"));
        ASSERT_FALSE(tag.ok()) << n;
        EXPECT_EQ(tag.error(), Error::InvalidKey);
    }
}

TEST(HmacSha256, MatchesRfc4231TestCases) {
    auto text = [](const char* s) { return asBytes(s).copy(); };
    const Bytes key25 = hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
    const MacCase cases[] = {
        {"1", repeat(0x0b, 20), text("Hi There"),
         hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7")},
        {"2 short key", text("Jefe"), text("what do ya want for nothing?"),
         hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")},
        {"3", repeat(0xaa, 20), repeat(0xdd, 50),
         hex("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe")},
        {"4", key25, repeat(0xcd, 50),
         hex("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b")},
        {"6 key longer than a block", repeat(0xaa, 131),
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54")},
        {"7 long key and data", repeat(0xaa, 131),
         text("This is a test using a larger than block-size key and a larger than "
              "block-size data. The key needs to be hashed before being used by the HMAC "
              "algorithm."),
         hex("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2")},
    };
    for (const MacCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto mac = hmacSha256(c.key, c.data);
        ASSERT_TRUE(mac.ok());
        EXPECT_EQ(bytesOf(mac.value()), c.expected);
    }
}

TEST(HmacSha256, TruncatedToSixteenBytesAsSmb2SigningUsesIt) {
    // RFC 4231 test case 5 gives only the first 128 bits.
    auto mac = hmacSha256(repeat(0x0c, 20), asBytes("Test With Truncation"));
    ASSERT_TRUE(mac.ok());
    EXPECT_EQ(bytesOf(subview(viewOf(mac.value()), 0, 16)),
              hex("a3b6167473100ee06e0c796c2955552b"));
}

TEST(HmacSha256, RejectsAnEmptyKey) {
    auto mac = hmacSha256({}, hex("00"));
    ASSERT_FALSE(mac.ok());
    EXPECT_EQ(mac.error(), Error::InvalidKey);
}

TEST(Sha512, MatchesFips180Examples) {
    auto empty = sha512({});
    auto abc = sha512(asBytes("abc"));
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(abc.ok());
    EXPECT_EQ(bytesOf(empty.value()),
              hex("cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                  "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"));
    EXPECT_EQ(bytesOf(abc.value()),
              hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                  "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
}

// OpenSSL's KBKDF is a separate implementation of the same SP800-108
// construction (counter first, 0x00 separator, L last); ours must agree.
Bytes openSslKbkdf(ByteView key, ByteView label, ByteView context, std::size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "KBKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    auto param = [](const char* name, ByteView v) {
        return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(v.data()),
                                                 v.size());
    };
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>("counter"), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, const_cast<char*>("HMAC"), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        param(OSSL_KDF_PARAM_KEY, key),
        param(OSSL_KDF_PARAM_SALT, label),
        param(OSSL_KDF_PARAM_INFO, context),
        OSSL_PARAM_construct_end()};
    Bytes out(length);
    const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (rc != 1) ADD_FAILURE() << "KBKDF failed";
    return out;
}

TEST(Kdf, AgreesWithOpenSslKbkdf) {
    const Bytes sessionKey = hex("270E1BA896585EEB7AF3472D3B4C75A7");
    const Bytes longKey = repeat(0x5a, 32);
    const Bytes hash = repeat(0x33, 64);
    struct Case {
        ByteView key, label, context;
        std::size_t length;
    };
    const Bytes label = asBytes(std::string_view("SMB2AESCMAC\0", 12)).copy();
    const Bytes context = asBytes(std::string_view("SmbSign\0", 8)).copy();
    const Case cases[] = {
        {sessionKey, label, context, 16},
        {sessionKey, label, context, 32},
        {longKey, label, hash, 16},
        {sessionKey, {}, {}, 16},  // empty label and context still carry the separator
    };
    for (const Case& c : cases) {
        auto ours = kdfCounterHmacSha256(c.key, c.label, c.context, c.length);
        ASSERT_TRUE(ours.ok());
        EXPECT_EQ(bytesOf(ours.value().view()), openSslKbkdf(c.key, c.label, c.context, c.length));
    }
}

TEST(Kdf, LengthIsPartOfTheInputNotJustATruncation) {
    const Bytes key = repeat(7, 16);
    auto k16 = kdfCounterHmacSha256(key, asBytes("a"), asBytes("b"), 16);
    auto k32 = kdfCounterHmacSha256(key, asBytes("a"), asBytes("b"), 32);
    ASSERT_TRUE(k16.ok() && k32.ok());
    EXPECT_NE(bytesOf(k16.value().view()), bytesOf(subview(k32.value().view(), 0, 16)));
}

TEST(Kdf, RejectsBadArguments) {
    auto noKey = kdfCounterHmacSha256({}, asBytes("a"), asBytes("b"));
    ASSERT_FALSE(noKey.ok());
    EXPECT_EQ(noKey.error(), Error::InvalidKey);
    for (std::size_t n : {0u, 8u, 24u, 33u, 64u}) {
        auto r = kdfCounterHmacSha256(repeat(1, 16), asBytes("a"), asBytes("b"), n);
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.error(), Error::InvalidArgument);
    }
}

struct AeadCase {
    const char* name;
    Bytes key, nonce, aad, plaintext, ciphertext, tag;
};

// McGrew and Viega's GCM test cases 1 to 4 (AES-128, 96-bit IV).
std::vector<AeadCase> gcmCases() {
    const Bytes k = hex("feffe9928665731c6d6a8f9467308308");
    const Bytes iv = hex("cafebabefacedbaddecaf888");
    const Bytes p =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
            "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    const Bytes c =
        hex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
            "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985");
    return {
        {"1 empty", Bytes(16), Bytes(12), {}, {}, {}, hex("58e2fccefa7e3061367f1d57a4e7455a")},
        {"2 one block",
         Bytes(16),
         Bytes(12),
         {},
         Bytes(16),
         hex("0388dace60b6a392f328c2b971b2fe78"),
         hex("ab6e47d42cec13bdf53a67b21257bddf")},
        {"3 four blocks", k, iv, {}, p, c, hex("4d5c2af327cd64a62cf35abd2ba6fab4")},
        {"4 partial block and AAD", k, iv, hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
         Bytes(p.begin(), p.begin() + 60), Bytes(c.begin(), c.begin() + 60),
         hex("5bc94fbc3221a5db94fae95ae7121a47")},
    };
}

TEST(Aead, GcmSealsAndOpensTheReferenceVectors) {
    for (const AeadCase& v : gcmCases()) {
        SCOPED_TRACE(v.name);
        Bytes ct(v.plaintext.size());
        std::array<std::uint8_t, 16> tag{};
        ASSERT_TRUE(aeadSeal(Cipher::Aes128Gcm, v.key, v.nonce, v.aad, v.plaintext, ct, tag).ok());
        EXPECT_EQ(ct, v.ciphertext);
        EXPECT_EQ(bytesOf(tag), v.tag);

        Bytes pt(v.ciphertext.size(), 0xEE);
        ASSERT_TRUE(
            aeadOpen(Cipher::Aes128Gcm, v.key, v.nonce, v.aad, v.ciphertext, v.tag, pt).ok());
        EXPECT_EQ(pt, v.plaintext);
    }
}

TEST(Aead, SealsAndOpensInPlace) {
    const AeadCase v = gcmCases()[2];
    for (Cipher cipher : {Cipher::Aes128Ccm, Cipher::Aes128Gcm}) {
        SCOPED_TRACE(static_cast<int>(cipher));
        const Bytes nonce(v.nonce.begin(), v.nonce.begin() + nonceLength(cipher));
        Bytes apart(v.plaintext.size());
        std::array<std::uint8_t, 16> apartTag{}, tag{};
        ASSERT_TRUE(aeadSeal(cipher, v.key, nonce, {}, v.plaintext, apart, apartTag).ok());
        Bytes buffer = v.plaintext;
        ASSERT_TRUE(aeadSeal(cipher, v.key, nonce, {}, buffer, buffer, tag).ok());
        EXPECT_EQ(buffer, apart);
        EXPECT_EQ(tag, apartTag);
        ASSERT_TRUE(aeadOpen(cipher, v.key, nonce, {}, buffer, viewOf(tag), buffer).ok());
        EXPECT_EQ(buffer, v.plaintext);
    }
}

// Any change to what the tag covers must be caught, and nothing of the
// unauthenticated plaintext may be left in the output.
TEST(Aead, EveryTamperedInputFailsAndLeavesNoPlaintext) {
    for (Cipher cipher : {Cipher::Aes128Ccm, Cipher::Aes128Gcm}) {
        SCOPED_TRACE(static_cast<int>(cipher));
        const Bytes key = repeat(0x42, 16);
        const Bytes nonce = repeat(0x07, nonceLength(cipher));
        const Bytes aad = repeat(0xA5, 32);
        const Bytes plaintext = asBytes("a message that must stay private").copy();
        Bytes ct(plaintext.size());
        std::array<std::uint8_t, 16> tagArray{};
        ASSERT_TRUE(aeadSeal(cipher, key, nonce, aad, plaintext, ct, tagArray).ok());
        const Bytes tag = bytesOf(tagArray);

        enum Part { Key, Nonce, Aad, Ciphertext, Tag };
        for (Part part : {Key, Nonce, Aad, Ciphertext, Tag}) {
            Bytes k = key, n = nonce, a = aad, c = ct, t = tag;
            Bytes* target[] = {&k, &n, &a, &c, &t};
            (*target[part])[target[part]->size() / 2] ^= 0x01;
            Bytes out(plaintext.size(), 0xEE);
            const Status s = aeadOpen(cipher, k, n, a, c, t, out);
            ASSERT_FALSE(s.ok()) << "part " << part;
            EXPECT_EQ(s.error(), Error::AuthenticationFailed) << "part " << part;
            EXPECT_EQ(out, Bytes(plaintext.size(), 0)) << "part " << part;
        }
    }
}

TEST(Aead, EmptyPlaintextStillAuthenticatesTheAad) {
    for (Cipher cipher : {Cipher::Aes128Ccm, Cipher::Aes128Gcm}) {
        const Bytes key = repeat(0x42, 16);
        const Bytes nonce = repeat(0x07, nonceLength(cipher));
        std::array<std::uint8_t, 16> tag{};
        ASSERT_TRUE(aeadSeal(cipher, key, nonce, asBytes("header"), {}, {}, tag).ok());
        EXPECT_TRUE(aeadOpen(cipher, key, nonce, asBytes("header"), {}, viewOf(tag), {}).ok());
        const Status s = aeadOpen(cipher, key, nonce, asBytes("Header"), {}, viewOf(tag), {});
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), Error::AuthenticationFailed);
    }
}

TEST(Aead, RejectsWrongLengths) {
    const Bytes key = repeat(1, 16);
    const Bytes pt = repeat(2, 20);
    struct Case {
        const char* name;
        Cipher cipher;
        std::size_t keyLen, nonceLen, outLen, tagLen;
        Error expected;
    };
    const Case cases[] = {
        {"short key", Cipher::Aes128Gcm, 15, 12, 20, 16, Error::InvalidKey},
        {"AES-256 key", Cipher::Aes128Ccm, 32, 11, 20, 16, Error::InvalidKey},
        {"GCM with a CCM nonce", Cipher::Aes128Gcm, 16, 11, 20, 16, Error::InvalidArgument},
        {"CCM with a GCM nonce", Cipher::Aes128Ccm, 16, 12, 20, 16, Error::InvalidArgument},
        {"output too short", Cipher::Aes128Gcm, 16, 12, 19, 16, Error::InvalidArgument},
        {"output too long", Cipher::Aes128Ccm, 16, 11, 21, 16, Error::InvalidArgument},
        {"short tag", Cipher::Aes128Gcm, 16, 12, 20, 12, Error::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes k = repeat(1, c.keyLen), n = repeat(3, c.nonceLen);
        Bytes out(c.outLen), tag(c.tagLen);
        const Status seal = aeadSeal(c.cipher, k, n, {}, pt, out, tag);
        ASSERT_FALSE(seal.ok());
        EXPECT_EQ(seal.error(), c.expected);
        const Status open = aeadOpen(c.cipher, k, n, {}, pt, tag, out);
        ASSERT_FALSE(open.ok());
        EXPECT_EQ(open.error(), c.expected);
    }
    Bytes out(20), tag(16);
    EXPECT_FALSE(aeadSeal(static_cast<Cipher>(9), key, repeat(0, 12), {}, pt, out, tag).ok());
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    const Bytes a = hex("00112233"), b = hex("00112233"), c = hex("00112234");
    EXPECT_TRUE(constantTimeEqual(a, b));
    EXPECT_FALSE(constantTimeEqual(a, c));
    EXPECT_FALSE(constantTimeEqual(a, subview(a, 0, 3)));
    EXPECT_TRUE(constantTimeEqual({}, {}));
}

TEST(SecretBytes, CopiesAreIndependentAndMovesEmptyTheSource) {
    SecretBytes a(hex("0102030405"));
    SecretBytes b = a;
    b.mutableView()[0] = 0xFF;
    EXPECT_EQ(bytesOf(a.view()), hex("0102030405"));

    SecretBytes c = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT: checking the moved-from state on purpose
    EXPECT_EQ(bytesOf(c.view()), hex("0102030405"));

    c = b;
    EXPECT_EQ(bytesOf(c.view()), hex("FF02030405"));
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_TRUE(c.view().empty());
}

}  // namespace
}  // namespace tarnwick::smb::crypto
