// Session key derivation and the 3.1.1 pre-authentication hash against the
// test vectors Microsoft published on its protocol blog for SMB 3.0 and
// 3.1.1 (a Windows client and server exchange, byte for byte).

#include "platform/smb/crypto/session_keys.h"

#include <gtest/gtest.h>

#include "platform/smb/crypto/preauth_hash.h"
#include "tests/smb/crypto/hex.h"

namespace tarnwick::smb::crypto {
namespace {

using test::bytesOf;
using test::hex;
using test::repeat;

// The five messages of a 3.1.1 NTLM logon whose hash the keys depend on:
// NEGOTIATE request and response, both SESSION_SETUP requests and the first
// response (the last response is signed with the result, so it is not hashed).
struct PreauthStep {
    const char* message;
    const char* hashAfter;
};

const PreauthStep kPreauthSteps[] = {
    {"FE534D4240000100000000000000800000000000000000000100000000000000FFFE000000000000"
     "00000000000000000000000000000000000000000000000024000500000000003F000000ECD86F32"
     "6276024F9F7752B89BB33F3A70000000020000000202100200030203110300000100260000000000"
     "010020000100FA49E6578F1F3A9F4CD3E9CC14A67AA884B3D05844E0E5A118225C15887F32FF0000"
     "0200060000000000020002000100",
     "DD94EFC5321BB618A2E208BA8920D2F422992526947A409B5037DE1E0FE8C7362B8C47122594CDE0"
     "CE26AA9DFC8BCDBDE0621957672623351A7540F1E54A0426"},
    {"FE534D4240000100000000000000010001000000000000000100000000000000FFFE000000000000"
     "000000000000000000000000000000000000000000000000410001001103020039CBCAF329714942"
     "BDCE5D60F09AB3FB2F000000000080000000800000008000D8DAE5ADCBAED00109094AB095AED001"
     "80004001C00100006082013C06062B0601050502A08201303082012CA01A3018060A2B0601040182"
     "3702021E060A2B06010401823702020AA282010C048201084E45474F455854530100000000000000"
     "60000000700000007C7CC0FD06D6362D02DDE1CF343BFE292900F49750B4AA97934D9C4296B26E51"
     "FD370471B235E15A50DAE15BD5489C87000000000000000060000000010000000000000000000000"
     "5C33530DEAF90D4DB2EC4AE3786EC3084E45474F4558545303000000010000004000000098000000"
     "7C7CC0FD06D6362D02DDE1CF343BFE295C33530DEAF90D4DB2EC4AE3786EC3084000000058000000"
     "3056A05430523027802530233121301F06035504031318546F6B656E205369676E696E6720507562"
     "6C6963204B65793027802530233121301F06035504031318546F6B656E205369676E696E67205075"
     "626C6963204B6579010026000000000001002000010060A3C3B95C3C7CCD51EC536648D9B3AC74C4"
     "83CA5B65385A251117BEB30712E50000020004000000000001000200",
     "324BFA92A4F3A190E466EBEA08D9C110DC88BFED758D9846ECC6F541CC1D02AE3C94A79F36011E99"
     "7E13F841B91B50957AD07B19C8E2539C0B23FDAE09D2C513"},
    {"FE534D4240000100000000000100800000000000000000000200000000000000FFFE000000000000"
     "00000000000000000000000000000000000000000000000019000001010000000000000058004A00"
     "0000000000000000604806062B0601050502A03E303CA00E300C060A2B06010401823702020AA22A"
     "04284E544C4D5353500001000000978208E200000000000000000000000000000000060380250000"
     "000F",
     "AC0B0F2B9986257700365E416D142A6EDC96DF03594A19E52A15F6BD0D041CD5D432F8ED42C55E33"
     "197A50C9EC00F1462B50C592211B1471A04B56088FDFD5F9"},
    {"FE534D4240000100160000C00100010001000000000000000200000000000000FFFE000000000000"
     "190000000010000000000000000000000000000000000000090000004800B300A181B03081ADA003"
     "0A0101A10C060A2B06010401823702020AA281970481944E544C4D53535000020000000C000C0038"
     "00000015828AE20D1D8BA31179D008000000000000000050005000440000000A0092270000000F53"
     "005500540033003100310002000C0053005500540033003100310001000C00530055005400330031"
     "00310004000C0053005500540033003100310003000C0053005500540033003100310007000800A1"
     "A1F5ADCBAED00100000000",
     "2729E3440DFDDD839E37193F6E8F20C20CEFB3469E453A70CD980EEC06B88357"
     "40A73760085633364C8989895ECE81BF102DEEB14D4B7D48AFA76901A7A38387"},
    {"FE534D4240000100000000000100800000000000000000000300000000000000FFFE000000000000"
     "1900000000100000000000000000000000000000000000001900000101000000000000005800CF01"
     "0000000000000000A18201CB308201C7A0030A0101A28201AA048201A64E544C4D53535000030000"
     "001800180090000000EE00EE00A80000000C000C00580000001A001A0064000000120012007E0000"
     "001000100096010000158288E2060380250000000FECAC77A5F385A8BF9C38C706EEEDDCD3530055"
     "005400330031003100610064006D0069006E006900730074007200610074006F0072004400520049"
     "0056004500520033003100310000000000000000000000000000000000000000000000000063078E"
     "B639FE03E20A231C3AE3BF23080101000000000000A1A1F5ADCBAED001BC4AD05F223CC90F000000"
     "0002000C0053005500540033003100310001000C0053005500540033003100310004000C00530055"
     "00540033003100310003000C0053005500540033003100310007000800A1A1F5ADCBAED001060004"
     "00020000000800300030000000000000000000000000300000B61FEFCAA857EA57BF1EDCEBF8974B"
     "8E0EBA5A6DFD9D07A31D11B548F8C9D0CC0A00100000000000000000000000000000000000090016"
     "0063006900660073002F005300550054003300310031000000000000000000000000003B9BDFF38F"
     "5EE8F9663F11A0F4C03A78A31204100100000063775A9A5FD97F0600000000",
     "0DD13628CC3ED218EF9DF9772D436D0887AB9814BFAE63A80AA845F36909DB79"
     "28622DDDAD522D9751640A459762C5A9D6BB084CBB3CE6BDADEF5D5BCE3C6C01"},
};

TEST(PreauthHash, StartsAsSixtyFourZeroBytes) {
    EXPECT_EQ(bytesOf(PreauthHash().view()), Bytes(64, 0));
}

TEST(PreauthHash, ChainsThePublishedLogonAndYieldsItsSigningKey) {
    PreauthHash hash;
    for (const PreauthStep& step : kPreauthSteps) {
        ASSERT_TRUE(hash.update(hex(step.message)).ok());
        EXPECT_EQ(bytesOf(hash.view()), hex(step.hashAfter));
    }
    auto keys =
        deriveSessionKeys(Dialect::Smb311, hex("270E1BA896585EEB7AF3472D3B4C75A7"), hash.view());
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(bytesOf(keys.value().signingKey.view()), hex("73FE7A9A77BEF0BDE49C650D8CCB5F76"));
}

TEST(PreauthHash, ACopyForksTheChain) {
    // A session starts from the connection's hash after NEGOTIATE; going on
    // with the session must not move the connection's value.
    PreauthHash connection;
    ASSERT_TRUE(connection.update(hex(kPreauthSteps[0].message)).ok());
    ASSERT_TRUE(connection.update(hex(kPreauthSteps[1].message)).ok());
    PreauthHash session = connection;
    ASSERT_TRUE(session.update(hex(kPreauthSteps[2].message)).ok());
    EXPECT_EQ(bytesOf(connection.view()), hex(kPreauthSteps[1].hashAfter));
    EXPECT_EQ(bytesOf(session.view()), hex(kPreauthSteps[2].hashAfter));
}

TEST(SessionKeys, Smb30KeysMatchThePublishedEncryptionExample) {
    for (Dialect d : {Dialect::Smb300, Dialect::Smb302}) {
        // The 3.0 contexts are fixed, so any preauth value is ignored.
        auto keys = deriveSessionKeys(d, hex("B4546771B515F766A86735532DD6C4F0"), repeat(9, 64));
        ASSERT_TRUE(keys.ok());
        EXPECT_EQ(bytesOf(keys.value().encryptionKey.view()),
                  hex("261B72350558F2E9DCF613070383EDBF"));
        EXPECT_EQ(bytesOf(keys.value().decryptionKey.view()),
                  hex("8FE2B57EC34D2DB5B1A9727F526BBDB5"));
        EXPECT_EQ(keys.value().signingKey.size(), 16u);
    }
}

TEST(SessionKeys, Smb311KeysMatchThePublishedEncryptionExample) {
    const Bytes preauth =
        hex("B23F3CBFD69487D9832B79B1594A367CDD950909B774C3A4C412B4FCEA9EDDDB"
            "A7DB256BA2EA30E977F11F9B113247578E0E915C6D2A513B8F2FCA5707DC8770");
    auto keys =
        deriveSessionKeys(Dialect::Smb311, hex("419FDDF34C1E001909D362AE7FB6AF79"), preauth);
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(bytesOf(keys.value().encryptionKey.view()), hex("A2F5E80E5D59103034F32E52F698E5EC"));
    EXPECT_EQ(bytesOf(keys.value().decryptionKey.view()), hex("748C50868C90F302962A5C35F5F9A8BF"));
}

TEST(SessionKeys, Smb2xSignsWithTheSessionKeyAndHasNoCipherKeys) {
    for (Dialect d : {Dialect::Smb202, Dialect::Smb210}) {
        auto keys = deriveSessionKeys(d, hex("000102030405060708090A0B0C0D0E0F"));
        ASSERT_TRUE(keys.ok());
        EXPECT_EQ(bytesOf(keys.value().signingKey.view()), hex("000102030405060708090A0B0C0D0E0F"));
        EXPECT_TRUE(keys.value().encryptionKey.empty());
        EXPECT_TRUE(keys.value().decryptionKey.empty());
    }
}

TEST(SessionKeys, UsesTheFirstSixteenBytesOfALongerKeyAndPadsAShortOne) {
    // Kerberos with AES-256 gives 32 bytes; SMB2 keys come from the first 16.
    const Bytes k32 = hex("270E1BA896585EEB7AF3472D3B4C75A7 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    const Bytes preauth = hex(kPreauthSteps[4].hashAfter);
    auto fromLong = deriveSessionKeys(Dialect::Smb311, k32, preauth);
    ASSERT_TRUE(fromLong.ok());
    EXPECT_EQ(bytesOf(fromLong.value().signingKey.view()), hex("73FE7A9A77BEF0BDE49C650D8CCB5F76"));

    auto fromShort = deriveSessionKeys(Dialect::Smb202, hex("AABBCCDDEEFF0011"));
    ASSERT_TRUE(fromShort.ok());
    EXPECT_EQ(bytesOf(fromShort.value().signingKey.view()),
              hex("AABBCCDDEEFF0011 0000000000000000"));
}

TEST(SessionKeys, DirectionsAndDialectsGiveDistinctKeys) {
    const Bytes sk = repeat(0x11, 16);
    auto k30 = deriveSessionKeys(Dialect::Smb300, sk);
    auto k311 = deriveSessionKeys(Dialect::Smb311, sk, repeat(0, 64));
    ASSERT_TRUE(k30.ok() && k311.ok());
    const Bytes all[] = {
        bytesOf(k30.value().signingKey.view()),     bytesOf(k30.value().encryptionKey.view()),
        bytesOf(k30.value().decryptionKey.view()),  bytesOf(k311.value().signingKey.view()),
        bytesOf(k311.value().encryptionKey.view()), bytesOf(k311.value().decryptionKey.view())};
    for (std::size_t i = 0; i < std::size(all); ++i)
        for (std::size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]) << i << j;
}

TEST(SessionKeys, RejectsWhatCannotGiveKeys) {
    struct Case {
        const char* name;
        Dialect dialect;
        Bytes sessionKey, preauth;
        Error expected;
    };
    const Case cases[] = {
        {"no session key", Dialect::Smb300, {}, {}, Error::InvalidKey},
        {"3.1.1 without a preauth hash",
         Dialect::Smb311,
         repeat(1, 16),
         {},
         Error::InvalidArgument},
        {"3.1.1 with a short hash", Dialect::Smb311, repeat(1, 16), repeat(0, 63),
         Error::InvalidArgument},
        {"unknown dialect",
         static_cast<Dialect>(0x02FF),
         repeat(1, 16),
         {},
         Error::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = deriveSessionKeys(c.dialect, c.sessionKey, c.preauth);
        ASSERT_FALSE(keys.ok());
        EXPECT_EQ(keys.error(), c.expected);
    }
}

TEST(Algorithms, WireValuesMapBothWays) {
    for (Dialect d :
         {Dialect::Smb202, Dialect::Smb210, Dialect::Smb300, Dialect::Smb302, Dialect::Smb311})
        EXPECT_EQ(dialectFromWire(static_cast<std::uint16_t>(d)), d);
    EXPECT_FALSE(dialectFromWire(0x02FF));
    EXPECT_FALSE(dialectFromWire(0x0312));
    EXPECT_EQ(cipherFromWire(1), Cipher::Aes128Ccm);
    EXPECT_EQ(cipherFromWire(2), Cipher::Aes128Gcm);
    EXPECT_FALSE(cipherFromWire(3));  // AES-256 ciphers are not offered
}

}  // namespace
}  // namespace tarnwick::smb::crypto
