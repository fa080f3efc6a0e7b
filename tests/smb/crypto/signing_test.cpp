// Signing of SMB2 messages: the framing (flag, zeroed field, offset 48) is
// checked against a MAC computed separately over a hand-prepared copy.

#include "platform/smb/crypto/signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/smb/crypto/hex.h"

namespace tarnwick::smb::crypto {
namespace {

using test::bytesOf;
using test::hex;
using test::repeat;

// A TREE_CONNECT-sized request: header with a stale signature and flags
// without SIGNED, then a body.
Bytes sampleMessage() {
    Bytes m =
        hex("FE534D42400001000000000003000100 00000000000000000400000000000000"
            "FFFE0000000000002500000000100000 DEADBEEFDEADBEEFDEADBEEFDEADBEEF"
            "0900000048001A005C005C0031003200 37002E0030002E0030002E0031005C00"
            "43002400");
    return m;
}

// What the signature must be: the MAC of the message with SIGNED set and
// the signature field zeroed, through OpenSSL's one-shot interface.
Bytes expectedSignature(Dialect d, const Bytes& key, Bytes message) {
    message[16] |= 0x08;
    std::fill(message.begin() + 48, message.begin() + 64, 0);
    unsigned char out[32];
    size_t len = 0;
    const bool smb3 = static_cast<std::uint16_t>(d) >= 0x0300;
    const unsigned char* r =
        smb3 ? EVP_Q_mac(nullptr, "CMAC", nullptr, "AES-128-CBC", nullptr, key.data(), key.size(),
                         message.data(), message.size(), out, sizeof out, &len)
             : EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                         message.data(), message.size(), out, sizeof out, &len);
    EXPECT_NE(r, nullptr);
    return Bytes(out, out + 16);
}

const Dialect kAllDialects[] = {Dialect::Smb202, Dialect::Smb210, Dialect::Smb300, Dialect::Smb302,
                                Dialect::Smb311};

TEST(Signing, WritesTheSignatureAndFlagForEveryDialect) {
    const Bytes key = hex("73FE7A9A77BEF0BDE49C650D8CCB5F76");
    for (Dialect d : kAllDialects) {
        SCOPED_TRACE(static_cast<int>(d));
        Bytes m = sampleMessage();
        const Bytes original = m;
        ASSERT_TRUE(sign(d, key, m).ok());
        EXPECT_EQ(Bytes(m.begin() + 48, m.begin() + 64), expectedSignature(d, key, original));
        EXPECT_EQ(m[16], original[16] | 0x08);
        // Nothing outside the flag and the signature field changes.
        for (std::size_t i = 0; i < m.size(); ++i) {
            if (i != 16 && (i < 48 || i >= 64)) {
                ASSERT_EQ(m[i], original[i]) << "byte " << i;
            }
        }
        EXPECT_TRUE(verify(d, key, m));
    }
}

TEST(Signing, HmacAndCmacDiffer) {
    // 2.x and 3.x must not be confused: the same key gives other signatures.
    const Bytes key = repeat(0x5C, 16);
    Bytes a = sampleMessage(), b = sampleMessage();
    ASSERT_TRUE(sign(Dialect::Smb210, key, a).ok());
    ASSERT_TRUE(sign(Dialect::Smb300, key, b).ok());
    EXPECT_NE(a, b);
    EXPECT_FALSE(verify(Dialect::Smb300, key, a));
    EXPECT_FALSE(verify(Dialect::Smb210, key, b));
}

TEST(Signing, IsIdempotent) {
    const Bytes key = repeat(0x21, 16);
    Bytes once = sampleMessage();
    ASSERT_TRUE(sign(Dialect::Smb302, key, once).ok());
    Bytes twice = once;
    ASSERT_TRUE(sign(Dialect::Smb302, key, twice).ok());
    EXPECT_EQ(once, twice);
}

TEST(Signing, SignsOneMessageInsideALargerBuffer) {
    // Compound members are signed one by one where they lie in the buffer.
    const Bytes key = repeat(0x21, 16);
    Bytes buffer = sampleMessage();
    const std::size_t first = buffer.size();
    const Bytes second = sampleMessage();
    buffer.insert(buffer.end(), second.begin(), second.end());
    ASSERT_TRUE(sign(Dialect::Smb311, key, MutableByteView(buffer).subview(first)).ok());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + first), sampleMessage());
    EXPECT_TRUE(verify(Dialect::Smb311, key, subview(buffer, first)));
    EXPECT_FALSE(verify(Dialect::Smb311, key, subview(buffer, 0, first)));
}

TEST(Signing, RejectsShortMessagesAndBadKeys) {
    struct Case {
        const char* name;
        Dialect dialect;
        Bytes key;
        std::size_t messageSize;
        Error expected;
    };
    const Case cases[] = {
        {"header cut short", Dialect::Smb311, repeat(1, 16), 63, Error::ShortMessage},
        {"empty message", Dialect::Smb202, repeat(1, 16), 0, Error::ShortMessage},
        {"3.x key too long", Dialect::Smb300, repeat(1, 32), 64, Error::InvalidKey},
        {"3.x key too short", Dialect::Smb311, repeat(1, 15), 64, Error::InvalidKey},
        {"2.x empty key", Dialect::Smb210, {}, 64, Error::InvalidKey},
        {"unknown dialect", static_cast<Dialect>(0x0400), repeat(1, 16), 64,
         Error::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = sampleMessage();
        m.resize(c.messageSize);
        const Bytes before = m;
        const Status s = sign(c.dialect, c.key, m);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.expected);
        EXPECT_EQ(m, before) << "a failed sign must leave the message alone";
    }
}

TEST(Verify, FailsForAnyChangedByteAndNeverTouchesTheMessage) {
    const Bytes key = repeat(0x77, 16);
    for (Dialect d : {Dialect::Smb202, Dialect::Smb311}) {
        SCOPED_TRACE(static_cast<int>(d));
        Bytes signedMessage = sampleMessage();
        ASSERT_TRUE(sign(d, key, signedMessage).ok());
        const Bytes copy = signedMessage;
        ASSERT_TRUE(verify(d, key, signedMessage));
        EXPECT_EQ(signedMessage, copy);
        // The flag byte, a header field, each end of the signature and the body.
        for (std::size_t i : {0u, 8u, 16u, 40u, 48u, 63u, 64u, 80u}) {
            Bytes tampered = signedMessage;
            tampered[i] ^= 0x01;
            EXPECT_FALSE(verify(d, key, tampered)) << "byte " << i;
        }
        Bytes truncated(signedMessage.begin(), signedMessage.end() - 1);
        EXPECT_FALSE(verify(d, key, truncated));
        Bytes wrongKey = key;
        wrongKey[0] ^= 0x80;
        EXPECT_FALSE(verify(d, wrongKey, signedMessage));
    }
}

TEST(Verify, RequiresTheSignedFlag) {
    // A valid MAC over a message that does not claim to be signed is not a
    // signed message.
    const Bytes key = repeat(0x77, 16);
    Bytes m = sampleMessage();
    m[16] &= static_cast<std::uint8_t>(~0x08);
    const Bytes mac = [&] {
        unsigned char out[16];
        size_t len = 0;
        Bytes zeroed = m;
        std::fill(zeroed.begin() + 48, zeroed.begin() + 64, 0);
        EVP_Q_mac(nullptr, "CMAC", nullptr, "AES-128-CBC", nullptr, key.data(), key.size(),
                  zeroed.data(), zeroed.size(), out, sizeof out, &len);
        return Bytes(out, out + 16);
    }();
    std::copy(mac.begin(), mac.end(), m.begin() + 48);
    EXPECT_FALSE(verify(Dialect::Smb300, key, m));
}

TEST(Verify, IsFalseForShortInputOrBadKeys) {
    const Bytes key = repeat(0x77, 16);
    EXPECT_FALSE(verify(Dialect::Smb300, key, {}));
    EXPECT_FALSE(verify(Dialect::Smb300, key, Bytes(63, 0xFF)));
    Bytes m = sampleMessage();
    ASSERT_TRUE(sign(Dialect::Smb300, key, m).ok());
    EXPECT_FALSE(verify(Dialect::Smb300, {}, m));
    EXPECT_FALSE(verify(Dialect::Smb300, repeat(0x77, 32), m));
}

}  // namespace
}  // namespace tarnwick::smb::crypto
