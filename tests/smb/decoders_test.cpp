// Every decoder of server bytes on replies captured from smbd and on bytes
// made to break it: lengths and offsets that point outside the message,
// truncation at every length, values out of range.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/smb/create_close.h"
#include "platform/smb/frame.h"
#include "platform/smb/fs_info.h"
#include "platform/smb/ioctl.h"
#include "platform/smb/negotiate.h"
#include "platform/smb/ntlmssp.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/query_info.h"
#include "platform/smb/session_setup.h"
#include "platform/smb/smb2_header.h"
#include "platform/smb/tree_connect.h"
#include "tests/smb/fake_server.h"

namespace tarnwick::smb {
namespace {

Bytes captured(const std::string& name) {
    std::ifstream in(std::string(TARNWICK_SMB_CORPUS) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ByteView prefix(const Bytes& b, std::size_t n) { return ByteView(b.data(), n); }

TEST(CapturedReplies, NegotiateOfEveryDialect) {
    const std::pair<const char*, Dialect> cases[] = {{"negotiate/smbd_smb2_02", Dialect::Smb202},
                                                     {"negotiate/smbd_smb2_10", Dialect::Smb210},
                                                     {"negotiate/smbd_smb3_00", Dialect::Smb300},
                                                     {"negotiate/smbd_smb3_02", Dialect::Smb302},
                                                     {"negotiate/smbd_smb3_11", Dialect::Smb311}};
    for (const auto& [file, dialect] : cases) {
        Bytes m = captured(file);
        ASSERT_FALSE(m.empty()) << file;
        auto r = decodeNegotiateResponse(m);
        ASSERT_TRUE(r.ok()) << file << ": " << r.error().detail;
        EXPECT_EQ(r.value().dialect, dialect) << file;
        EXPECT_FALSE(r.value().securityBuffer.empty()) << file;
        EXPECT_EQ(r.value().preauthSha512, dialect == Dialect::Smb311) << file;
    }
}

TEST(CapturedReplies, ShareRootQuery) {
    auto full = decodeFsFullSize(captured("fs_info/smbd_full_size"));
    ASSERT_TRUE(full.ok());
    auto bytes = driveBytes(full.value());
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes.value().total, 107374182400ull);
    EXPECT_EQ(bytes.value().free, 53687091200ull);
    auto attribute = decodeFsAttribute(captured("fs_info/smbd_attribute"));
    ASSERT_TRUE(attribute.ok());
    EXPECT_EQ(attribute.value().fileSystemName, "NTFS");
    auto volume = decodeFsVolume(captured("fs_info/smbd_volume"));
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ(volume.value().label, "SYSTEM");
    auto empty = decodeFsVolume(testing::fsVolume(""));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value().label, "");
    auto japanese = decodeFsVolume(captured("fs_info/smbd_volume_japanese"));
    ASSERT_TRUE(japanese.ok());
    EXPECT_EQ(japanese.value().label, "データ ボリューム");

    Bytes reply = captured("query_info/smbd_attribute");
    auto out = decodeQueryInfoResponse(reply);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(Bytes(out.value().begin(), out.value().end()), captured("fs_info/smbd_attribute"));
}

TEST(CapturedReplies, LogonTreeAndHandle) {
    Bytes leg1 = captured("session_setup/smbd_ntlm_leg1");
    auto h = decodeHeader(leg1);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.value().status, ntstatus::kMoreProcessingRequired);
    auto s = decodeSessionSetupResponse(leg1);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s.value().token.empty());
    auto guest = decodeSessionSetupResponse(captured("session_setup/smbd_guest_done"));
    ASSERT_TRUE(guest.ok());
    EXPECT_EQ(guest.value().sessionFlags & sessionflags::kIsGuest, sessionflags::kIsGuest);
    auto signedDone = decodeHeader(captured("session_setup/smbd_ntlm_done_signed"));
    ASSERT_TRUE(signedDone.ok());
    EXPECT_TRUE(signedDone.value().flags & hdrflags::kSigned);

    auto disk = decodeTreeConnectResponse(captured("tree_connect/smbd_disk"));
    ASSERT_TRUE(disk.ok());
    EXPECT_EQ(disk.value().shareType, ShareType::Disk);
    EXPECT_EQ(disk.value().shareFlags & shareflags::kEncryptData, 0u);
    auto sealed = decodeTreeConnectResponse(captured("tree_connect/smbd_encrypted"));
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value().shareFlags & shareflags::kEncryptData, shareflags::kEncryptData);
    EXPECT_TRUE(decodeErrorResponse(captured("tree_connect/smbd_bad_network_name")).ok());

    EXPECT_TRUE(decodeCreateResponse(captured("create_close/smbd_create")).ok());
    EXPECT_TRUE(decodeCloseResponse(captured("create_close/smbd_close")).ok());
    EXPECT_TRUE(decodeEmptyResponse(captured("session_setup/smbd_logoff")).ok());
    EXPECT_TRUE(decodeNtlmChallenge(captured("ntlm_challenge/smbd_challenge")).ok());
}

TEST(CapturedReplies, CompoundFrameSplitsIntoItsFiveReplies) {
    Bytes frame = captured("frame/smbd_frame_4_compound");
    auto parts = splitCompound(frame);
    ASSERT_TRUE(parts.ok());
    ASSERT_EQ(parts.value().size(), 5u);
    const Command expected[] = {Command::Create, Command::QueryInfo, Command::QueryInfo,
                                Command::QueryInfo, Command::Close};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(decodeHeader(parts.value()[i]).value().command, expected[i]);
    }
}

// A reply cut anywhere before the end of what its fields claim must be refused;
// `needed` is that end (servers may pad beyond it).
TEST(Truncation, EveryCutBeforeTheClaimedEndIsRefused) {
    using Decoder = bool (*)(ByteView);
    struct Case {
        const char* file;
        Decoder decode;
        std::size_t needed;
    };
    const Case cases[] = {
        {"negotiate/smbd_smb3_11", [](ByteView v) { return decodeNegotiateResponse(v).ok(); }, 0},
        {"negotiate/smbd_smb2_02", [](ByteView v) { return decodeNegotiateResponse(v).ok(); }, 0},
        {"session_setup/smbd_ntlm_leg1",
         [](ByteView v) { return decodeSessionSetupResponse(v).ok(); }, 0},
        {"tree_connect/smbd_disk", [](ByteView v) { return decodeTreeConnectResponse(v).ok(); }, 0},
        {"create_close/smbd_create", [](ByteView v) { return decodeCreateResponse(v).ok(); }, 0},
        {"create_close/smbd_close", [](ByteView v) { return decodeCloseResponse(v).ok(); },
         kHeaderSize + 60},
        {"query_info/smbd_volume", [](ByteView v) { return decodeQueryInfoResponse(v).ok(); },
         kHeaderSize + 8 + 30},
        {"fs_info/smbd_full_size", [](ByteView v) { return decodeFsFullSize(v).ok(); }, 0},
        {"fs_info/smbd_attribute", [](ByteView v) { return decodeFsAttribute(v).ok(); }, 0},
        {"fs_info/smbd_volume_japanese", [](ByteView v) { return decodeFsVolume(v).ok(); }, 0},
        {"ntlm_challenge/smbd_challenge", [](ByteView v) { return decodeNtlmChallenge(v).ok(); },
         0},
        {"ioctl/validate_302", [](ByteView v) { return decodeValidateNegotiateResponse(v).ok(); },
         0},
    };
    for (const Case& c : cases) {
        Bytes m = captured(c.file);
        ASSERT_FALSE(m.empty()) << c.file;
        const std::size_t needed = c.needed == 0 ? m.size() : c.needed;
        ASSERT_TRUE(c.decode(prefix(m, needed))) << c.file;
        for (std::size_t n = 0; n < needed; ++n) {
            EXPECT_FALSE(c.decode(prefix(m, n))) << c.file << " cut to " << n << " bytes";
        }
    }
}

TEST(Ioctl, ValidateNegotiateAnswerIsReadWhereItClaimsToBeAndNowhereElse) {
    Bytes m = captured("ioctl/validate_302");
    auto ok = decodeValidateNegotiateResponse(m);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().dialects, std::vector<Dialect>{Dialect::Smb302});
    EXPECT_EQ(ok.value().securityMode, 1);
    EXPECT_EQ(ok.value().guid[0], 0xA0);
    struct Bad {
        std::size_t offset;
        std::uint8_t value;
        const char* detail;
    };
    for (const Bad& b : {Bad{kHeaderSize + 4, 0x05, "IOCTL reply for another control"},
                         Bad{kHeaderSize, 48, "bad IOCTL reply size"},
                         Bad{kHeaderSize + 32, 0xF0, "IOCTL output outside the message"},
                         Bad{kHeaderSize + 32, 40, "IOCTL output outside the message"},
                         Bad{kHeaderSize + 36, 23, "bad VALIDATE_NEGOTIATE_INFO size"}}) {
        Bytes bad = m;
        bad[b.offset] = b.value;
        auto r = decodeValidateNegotiateResponse(bad);
        ASSERT_FALSE(r.ok()) << b.detail;
        EXPECT_EQ(r.error().detail, b.detail);
    }
}

// Headers are checked once, before any body decoder sees the message.
TEST(Truncation, HeaderRules) {
    Bytes m = captured("tree_connect/smbd_disk");
    ASSERT_TRUE(decodeHeader(m).ok());
    EXPECT_EQ(decodeHeader(m).value().command, Command::TreeConnect);
    for (std::size_t n = 0; n < kHeaderSize; ++n) EXPECT_FALSE(decodeHeader(prefix(m, n)).ok());
    Bytes wrongId = m;
    wrongId[0] = 0xFD;
    EXPECT_EQ(decodeHeader(wrongId).error().detail, "not an SMB2 message");
    Bytes wrongSize = m;
    wrongSize[4] = 65;
    EXPECT_EQ(decodeHeader(wrongSize).error().detail, "bad SMB2 header size");
    Bytes async = m;
    async[16] |= hdrflags::kAsync;
    std::fill(async.begin() + 32, async.begin() + 40, 0);
    async[32] = 0x77;
    EXPECT_EQ(decodeHeader(async).value().asyncId, 0x77u);
    EXPECT_EQ(decodeHeader(async).value().treeId, 0u);
}

// A captured reply with one little-endian field overwritten.
Bytes patched(const char* file, std::size_t offset, std::uint64_t value, int width) {
    Bytes m = captured(file);
    for (int i = 0; i < width && offset + i < m.size(); ++i) {
        m[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return m;
}

struct BadField {
    const char* name;
    Bytes message;
    bool (*decode)(ByteView);
    const char* detail;
};

TEST(BadFields, AreRefusedWithTheirReason) {
    auto negotiate = [](ByteView v) { return decodeNegotiateResponse(v).ok(); };
    const BadField cases[] = {
        {"tree structure size", patched("tree_connect/smbd_disk", 64, 17, 2),
         [](ByteView v) { return decodeTreeConnectResponse(v).ok(); },
         "bad TREE_CONNECT reply size"},
        {"share type", patched("tree_connect/smbd_disk", 66, 9, 1),
         [](ByteView v) { return decodeTreeConnectResponse(v).ok(); }, "unknown share type"},
        {"negotiate buffer offset", patched("negotiate/smbd_smb3_11", 64 + 56, 0xFFF0, 2),
         negotiate, "NEGOTIATE security buffer outside the message"},
        {"negotiate buffer before body", patched("negotiate/smbd_smb3_11", 64 + 56, 8, 2),
         negotiate, "NEGOTIATE security buffer outside the message"},
        {"wildcard dialect", patched("negotiate/smbd_smb2_10", 64 + 4, 0x02FF, 2), negotiate,
         "server chose a dialect that was not offered"},
        {"no contexts", patched("negotiate/smbd_smb3_11", 64 + 6, 0, 2), negotiate,
         "NEGOTIATE reply without valid negotiate contexts"},
        {"context offset outside", patched("negotiate/smbd_smb3_11", 64 + 60, 0xFFF8, 4), negotiate,
         "negotiate context outside the message"},
        {"context offset unaligned", patched("negotiate/smbd_smb3_11", 64 + 60, 0x101, 4),
         negotiate, "misplaced negotiate contexts"},
        {"token outside", patched("session_setup/smbd_ntlm_leg1", 64 + 6, 0x4000, 2),
         [](ByteView v) { return decodeSessionSetupResponse(v).ok(); },
         "SESSION_SETUP security buffer outside the message"},
        {"query output outside", patched("query_info/smbd_volume", 64 + 4, 0x10000, 4),
         [](ByteView v) { return decodeQueryInfoResponse(v).ok(); },
         "QUERY_INFO output outside the message"},
        {"create contexts outside", patched("create_close/smbd_create", 64 + 80, 0x1000, 4),
         [](ByteView v) {
             Bytes m(v.begin(), v.end());
             m[64 + 84] = 8;  // and a length, so the offset is used
             return decodeCreateResponse(m).ok();
         },
         "CREATE contexts outside the message"},
        {"fs name length huge", patched("fs_info/smbd_attribute", 8, 0xFFFFFFFF, 4),
         [](ByteView v) { return decodeFsAttribute(v).ok(); }, "file system name too long"},
        {"fs name past end", patched("fs_info/smbd_attribute", 8, 10, 4),
         [](ByteView v) { return decodeFsAttribute(v).ok(); },
         "file system name outside the reply"},
        {"label odd length", patched("fs_info/smbd_volume", 12, 11, 4),
         [](ByteView v) { return decodeFsVolume(v).ok(); }, "volume label is not UTF-16"},
        {"challenge type", patched("ntlm_challenge/smbd_challenge", 8, 3, 4),
         [](ByteView v) { return decodeNtlmChallenge(v).ok(); }, "not an NTLMSSP challenge"},
        {"challenge target info outside", patched("ntlm_challenge/smbd_challenge", 44, 0xFFFF, 4),
         [](ByteView v) { return decodeNtlmChallenge(v).ok(); }, "NTLMSSP challenge cut short"},
    };
    for (const BadField& c : cases) {
        EXPECT_FALSE(c.decode(c.message)) << c.name;
    }
    // The reason is the one the report shows: check a few through the typed result.
    EXPECT_EQ(decodeNegotiateResponse(cases[2].message).error().detail, cases[2].detail);
    EXPECT_EQ(decodeFsAttribute(cases[11].message).error().detail, cases[11].detail);
    EXPECT_EQ(decodeTreeConnectResponse(cases[1].message).error().detail, cases[1].detail);
}

TEST(BadFields, DuplicateOrForeignNegotiateContextsAreRefused) {
    using namespace testing;
    // A 3.1.1 reply with two preauth contexts.
    Bytes body = negotiateReplyBody(Dialect::Smb311, secmode::kSigningEnabled, Cipher::Aes128Gcm);
    Bytes m = replyMessage(Command::Negotiate, 0, 0, 0, 0, body);
    const std::size_t contexts = loadLe32(&m[64 + 60]);
    std::size_t second = (contexts + 8 + 38 + 7) & ~std::size_t{7};
    // The second context replaced by a copy of the first.
    Bytes twoPreauth(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(second));
    twoPreauth.insert(twoPreauth.end(), m.begin() + static_cast<std::ptrdiff_t>(contexts),
                      m.begin() + static_cast<std::ptrdiff_t>(contexts + 8 + 38));
    EXPECT_EQ(decodeNegotiateResponse(twoPreauth).error().detail, "bad preauth integrity context");
    Bytes badCipher = m;
    badCipher[second + 8 + 2] = 0x07;
    EXPECT_EQ(decodeNegotiateResponse(badCipher).error().detail, "bad encryption context");
    Bytes sha256 = m;
    sha256[contexts + 8 + 4] = 0x02;
    EXPECT_EQ(decodeNegotiateResponse(sha256).error().detail, "bad preauth integrity context");
    ASSERT_TRUE(decodeNegotiateResponse(m).ok());
    EXPECT_EQ(decodeNegotiateResponse(m).value().cipher, Cipher::Aes128Gcm);
}

TEST(Frames, PrefixRules) {
    struct Case {
        Bytes prefix;
        bool ok;
        std::size_t length;
    };
    const Case cases[] = {
        {{0, 0, 0, 64}, true, 64},
        {{0, 0x04, 0, 0}, true, 256 * 1024},
        {{0, 0x04, 0, 1}, false, 0},  // one byte over the cap
        {{0, 0, 0, 0}, false, 0},
        {{0x85, 0, 0, 0}, false, 0},  // NetBIOS keep-alive or session message: not direct TCP
        {{0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        auto r = decodeFramePrefix(c.prefix);
        EXPECT_EQ(r.ok(), c.ok) << toHex(c.prefix);
        if (c.ok && r.ok()) {
            EXPECT_EQ(r.value(), c.length);
        }
    }
    EXPECT_EQ(framePrefix(0x012345), (Bytes{0, 0x01, 0x23, 0x45}));
}

TEST(Frames, CompoundChainRules) {
    Bytes one = testing::replyMessage(Command::Close, 0, 1, 1, 1, testing::closeReplyBody());
    Bytes padded = one;
    padded.resize(128, 0);
    auto chain = [&](std::uint32_t next, std::size_t copies) {
        Bytes out;
        for (std::size_t i = 0; i < copies; ++i) {
            Bytes m = padded;
            if (i + 1 < copies) {
                for (int k = 0; k < 4; ++k) m[20 + k] = static_cast<std::uint8_t>(next >> (8 * k));
            }
            out.insert(out.end(), m.begin(), m.end());
        }
        return out;
    };
    EXPECT_EQ(splitCompound(chain(128, 3)).value().size(), 3u);
    EXPECT_FALSE(splitCompound(chain(124, 2)).ok());   // not 8-aligned
    EXPECT_FALSE(splitCompound(chain(56, 2)).ok());    // shorter than a header
    EXPECT_FALSE(splitCompound(chain(256, 2)).ok());   // past the end
    EXPECT_FALSE(splitCompound(chain(128, 17)).ok());  // longer than any probe's chain
    EXPECT_EQ(frameKind(Bytes{0xFD, 'S', 'M', 'B'}), FrameKind::Transform);
    EXPECT_EQ(frameKind(Bytes{0xFF, 'S', 'M', 'B'}), FrameKind::Smb1);
    EXPECT_EQ(frameKind(Bytes{'H', 'T', 'T', 'P'}), FrameKind::Other);
}

TEST(Sizes, ProductsThatDoNotFit64BitsAreRefused) {
    FsFullSize s;
    s.totalUnits = 1ull << 40;
    s.actualAvailableUnits = 1;
    s.sectorsPerUnit = 1u << 12;
    s.bytesPerSector = 1u << 12;  // 2^64: one past the end
    EXPECT_FALSE(driveBytes(s).ok());
    s.bytesPerSector = 1u << 11;
    ASSERT_TRUE(driveBytes(s).ok());
    EXPECT_EQ(driveBytes(s).value().total, 1ull << 63);
    EXPECT_EQ(driveBytes(s).value().free, 1ull << 23);
    s.sectorsPerUnit = 0xFFFFFFFF;
    s.bytesPerSector = 0xFFFFFFFF;
    s.totalUnits = 2;
    EXPECT_FALSE(driveBytes(s).ok());
}

TEST(Sizes, MoreFreeThanTheDriveHoldsIsRefused) {
    FsFullSize s;
    s.totalUnits = 100;
    s.sectorsPerUnit = 8;
    s.bytesPerSector = 512;
    s.actualAvailableUnits = 100;  // a full-free drive is fine
    ASSERT_TRUE(driveBytes(s).ok());
    EXPECT_EQ(driveBytes(s).value().free, driveBytes(s).value().total);
    s.actualAvailableUnits = 101;
    ASSERT_FALSE(driveBytes(s).ok());
    EXPECT_EQ(driveBytes(s).error().kind, FailureKind::Malformed);
}

TEST(Requests, CompoundPartsHaveTheSizesServersCheck) {
    Writer w;
    w.zeros(kHeaderSize);
    encodeCreateRootRequest(w);
    EXPECT_EQ(w.size(), kHeaderSize + 57);
    Writer q;
    q.zeros(kHeaderSize);
    encodeQueryFsInfoRequest(q, FileId::related(), FsInfoClass::Volume, 1024);
    EXPECT_EQ(q.size(), kHeaderSize + 41);
    EXPECT_EQ(q.data()[kHeaderSize + 2], 2);  // SMB2_0_INFO_FILESYSTEM
    EXPECT_EQ(q.data()[kHeaderSize + 3], 1);  // FileFsVolumeInformation
    Writer c;
    c.zeros(kHeaderSize);
    encodeCloseRequest(c, FileId::related());
    EXPECT_EQ(c.size(), kHeaderSize + 24);
    EXPECT_EQ(loadLe64(&c.data()[kHeaderSize + 8]), ~0ull);
}

TEST(Requests, Negotiate311CarriesPreauthAndCiphers) {
    NegotiateRequest req;
    req.dialects = {Dialect::Smb210, Dialect::Smb311};
    req.ciphers = {Cipher::Aes128Gcm, Cipher::Aes128Ccm};
    req.salt.fill(0x5A);
    Writer w;
    w.zeros(kHeaderSize);
    encodeNegotiateRequest(w, req);
    const Bytes& m = w.data();
    const std::uint32_t offset = loadLe32(&m[kHeaderSize + 28]);
    EXPECT_EQ(loadLe16(&m[kHeaderSize + 32]), 2);  // two contexts
    EXPECT_EQ(offset % 8, 0u);
    EXPECT_EQ(loadLe16(&m[offset]), 1);       // preauth integrity
    EXPECT_EQ(loadLe16(&m[offset + 12]), 1);  // SHA-512
    const std::size_t second = (offset + 8 + 38 + 7) & ~std::size_t{7};
    EXPECT_EQ(loadLe16(&m[second]), 2);      // encryption
    EXPECT_EQ(loadLe16(&m[second + 8]), 2);  // two ciphers
    EXPECT_EQ(m.size(), second + 8 + 6);
}

TEST(Requests, AnonymousAuthenticateHasEmptyResponses) {
    Bytes a = encodeAnonymousAuthenticate(0xE2898215);
    ASSERT_EQ(a.size(), 65u);
    EXPECT_EQ(loadLe16(&a[12]), 1);               // LM response: one zero byte
    EXPECT_EQ(loadLe16(&a[20]), 0);               // NT response
    EXPECT_EQ(loadLe16(&a[36]), 0);               // user
    EXPECT_TRUE(loadLe32(&a[60]) & 0x00000800);   // anonymous
    EXPECT_FALSE(loadLe32(&a[60]) & 0x40000000);  // no key exchange
}

}  // namespace
}  // namespace tarnwick::smb
