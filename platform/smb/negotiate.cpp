#include "platform/smb/negotiate.h"

#include <algorithm>

#include "platform/smb/smb2_header.h"

namespace tarnwick::smb {

namespace {
constexpr std::uint16_t kPreauthIntegrityContext = 0x0001;
constexpr std::uint16_t kEncryptionContext = 0x0002;
constexpr std::uint16_t kSha512 = 0x0001;
// A reply carries a handful of contexts; more is not an honest server.
constexpr std::uint16_t kMaxContexts = 16;

bool offered(Dialect d) {
    switch (d) {
        case Dialect::Smb202:
        case Dialect::Smb210:
        case Dialect::Smb300:
        case Dialect::Smb302:
        case Dialect::Smb311:
            return true;
    }
    return false;
}
}  // namespace

const char* dialectName(Dialect d) {
    switch (d) {
        case Dialect::Smb202:
            return "2.0.2";
        case Dialect::Smb210:
            return "2.1";
        case Dialect::Smb300:
            return "3.0";
        case Dialect::Smb302:
            return "3.0.2";
        case Dialect::Smb311:
            return "3.1.1";
    }
    return "?";
}

void encodeNegotiateRequest(Writer& w, const NegotiateRequest& req) {
    const bool with311 =
        std::find(req.dialects.begin(), req.dialects.end(), Dialect::Smb311) != req.dialects.end();
    w.u16(36);
    w.u16(static_cast<std::uint16_t>(req.dialects.size()));
    w.u16(req.securityMode);
    w.u16(0);
    w.u32(req.capabilities);
    w.bytes(ByteView(req.clientGuid.data(), req.clientGuid.size()));
    const std::size_t contextOffsetField = w.size();
    w.u32(0);  // negotiate context offset, patched below
    w.u16(0);  // negotiate context count
    w.u16(0);
    for (Dialect d : req.dialects) w.u16(static_cast<std::uint16_t>(d));
    if (!with311) return;

    std::uint16_t count = 0;
    w.align(8);
    w.patchU32(contextOffsetField, static_cast<std::uint32_t>(w.size()));
    // Preauth integrity: SHA-512 with our salt.
    w.u16(kPreauthIntegrityContext);
    w.u16(static_cast<std::uint16_t>(4 + 2 + req.salt.size()));
    w.u32(0);
    w.u16(1);
    w.u16(static_cast<std::uint16_t>(req.salt.size()));
    w.u16(kSha512);
    w.bytes(ByteView(req.salt.data(), req.salt.size()));
    ++count;
    if (!req.ciphers.empty()) {
        w.align(8);
        w.u16(kEncryptionContext);
        w.u16(static_cast<std::uint16_t>(2 + 2 * req.ciphers.size()));
        w.u32(0);
        w.u16(static_cast<std::uint16_t>(req.ciphers.size()));
        for (Cipher c : req.ciphers) w.u16(static_cast<std::uint16_t>(c));
        ++count;
    }
    w.patchU16(contextOffsetField + 4, count);
}

Expected<NegotiateResponse> decodeNegotiateResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    NegotiateResponse resp;
    std::uint16_t structureSize = r.u16();
    resp.securityMode = r.u16();
    std::uint16_t dialect = r.u16();
    std::uint16_t contextCount = r.u16();
    ByteView guid = r.bytes(16);
    resp.capabilities = r.u32();
    resp.maxTransactSize = r.u32();
    resp.maxReadSize = r.u32();
    resp.maxWriteSize = r.u32();
    r.skip(16);  // system time, server start time
    std::uint16_t securityOffset = r.u16();
    std::uint16_t securityLength = r.u16();
    std::uint32_t contextOffset = r.u32();
    if (!r.ok()) return malformed("truncated NEGOTIATE reply");
    if (structureSize != 65) return malformed("bad NEGOTIATE reply size");
    resp.dialect = static_cast<Dialect>(dialect);
    if (!offered(resp.dialect)) return malformed("server chose a dialect that was not offered");
    std::copy(guid.begin(), guid.end(), resp.serverGuid.begin());

    if (securityLength > 0) {
        ByteView token;
        if (!message.slice(securityOffset, securityLength, token) ||
            securityOffset < kHeaderSize + 64) {
            return malformed("NEGOTIATE security buffer outside the message");
        }
        resp.securityBuffer = token.copy();
    }

    if (resp.dialect != Dialect::Smb311) return resp;

    if (contextCount == 0 || contextCount > kMaxContexts) {
        return malformed("NEGOTIATE reply without valid negotiate contexts");
    }
    if (contextOffset % 8 != 0 || contextOffset < kHeaderSize + 64) {
        return malformed("misplaced negotiate contexts");
    }
    Reader c(message);
    c.seek(contextOffset);
    bool sawPreauth = false;
    bool sawCipher = false;
    for (std::uint16_t i = 0; i < contextCount; ++i) {
        if (i > 0) c.seek((c.offset() + 7) & ~static_cast<std::size_t>(7));
        std::uint16_t type = c.u16();
        std::uint16_t length = c.u16();
        c.skip(4);
        ByteView data = c.bytes(length);
        if (!c.ok()) return malformed("negotiate context outside the message");
        Reader d(data);
        if (type == kPreauthIntegrityContext) {
            std::uint16_t algorithms = d.u16();
            std::uint16_t saltLength = d.u16();
            std::uint16_t algorithm = d.u16();
            d.skip(saltLength);
            if (!d.ok() || sawPreauth || algorithms != 1 || algorithm != kSha512) {
                return malformed("bad preauth integrity context");
            }
            sawPreauth = true;
        } else if (type == kEncryptionContext) {
            std::uint16_t ciphers = d.u16();
            std::uint16_t cipher = d.u16();
            if (!d.ok() || sawCipher || ciphers != 1 ||
                (cipher != 0 && cipher != static_cast<std::uint16_t>(Cipher::Aes128Ccm) &&
                 cipher != static_cast<std::uint16_t>(Cipher::Aes128Gcm))) {
                return malformed("bad encryption context");
            }
            resp.cipher = static_cast<Cipher>(cipher);
            sawCipher = true;
        }
        // Other contexts (compression, signing, ...) are not asked for; skip them.
    }
    if (!sawPreauth) return malformed("NEGOTIATE reply without preauth integrity");
    resp.preauthSha512 = true;
    return resp;
}

}  // namespace tarnwick::smb
