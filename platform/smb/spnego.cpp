#include "platform/smb/spnego.h"

#include "platform/smb/ntlmssp.h"

namespace tarnwick::smb {

namespace {

constexpr std::uint8_t kConstructed = 0x20;

struct Tlv {
    std::uint8_t tag = 0;
    ByteView content;
};

// One element at pos, advanced past it. Definite lengths only, as DER has them.
bool readTlv(ByteView in, std::size_t& pos, Tlv& out) {
    if (pos >= in.size()) return false;
    const std::uint8_t tag = in.data()[pos];
    if ((tag & 0x1F) == 0x1F) return false;  // no high tag numbers in these tokens
    std::size_t at = pos + 1;
    if (at >= in.size()) return false;
    const std::uint8_t first = in.data()[at++];
    std::size_t length = first;
    if (first & 0x80) {
        const unsigned n = first & 0x7F;
        if (n == 0 || n > 4) return false;  // indefinite, or longer than any token
        length = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (at >= in.size()) return false;
            length = (length << 8) | in.data()[at++];
        }
    }
    if (!in.slice(at, length, out.content)) return false;
    out.tag = tag;
    pos = at + length;
    return true;
}

// Exactly one element filling in.
bool onlyTlv(ByteView in, Tlv& out) {
    std::size_t pos = 0;
    return readTlv(in, pos, out) && pos == in.size();
}

// An explicit [n] tag holding one element of the given tag.
bool explicitOf(const Tlv& outer, std::uint8_t innerTag, ByteView& content) {
    Tlv inner;
    if (!onlyTlv(outer.content, inner) || inner.tag != innerTag) return false;
    content = inner.content;
    return true;
}

// A Kerberos token as SPNEGO carries it: the GSS framing (RFC 2743 3.1) around
// a two-byte token id and the AP-REP or KRB-ERROR, or that message bare.
Status checkKerberosToken(ByteView token) {
    constexpr std::uint8_t kApRep = 0x6F;
    constexpr std::uint8_t kKrbError = 0x7E;
    Tlv outer;
    if (!onlyTlv(token, outer)) return malformed("Kerberos token is not DER");
    if (outer.tag == kApRep || outer.tag == kKrbError) {
        if (!derWellFormed(token)) return malformed("Kerberos token is not DER");
        return {};
    }
    if (outer.tag != 0x60) return malformed("not a Kerberos token");
    std::size_t pos = 0;
    Tlv oid;
    if (!readTlv(outer.content, pos, oid) || oid.tag != 0x06 || oid.content.empty())
        return malformed("Kerberos token without its mechanism");
    ByteView rest = outer.content.from(pos);
    ByteView message;
    if (rest.size() < 2 || !rest.slice(2, rest.size() - 2, message))
        return malformed("Kerberos token cut short");
    Tlv inner;
    if (!onlyTlv(message, inner) || (inner.tag != kApRep && inner.tag != kKrbError) ||
        !derWellFormed(message)) {
        return malformed("Kerberos token is not DER");
    }
    return {};
}

}  // namespace

bool derWellFormed(ByteView element, int depth) {
    if (depth <= 0) return false;
    Tlv tlv;
    if (!onlyTlv(element, tlv)) return false;
    if ((tlv.tag & kConstructed) == 0) return true;
    std::size_t pos = 0;
    while (pos < tlv.content.size()) {
        const std::size_t start = pos;
        Tlv child;
        if (!readTlv(tlv.content, pos, child)) return false;
        ByteView whole;
        if (!tlv.content.slice(start, pos - start, whole) || !derWellFormed(whole, depth - 1))
            return false;
    }
    return true;
}

Expected<NegTokenResp> decodeNegTokenResp(ByteView token) {
    Tlv outer;
    if (!onlyTlv(token, outer) || outer.tag != 0xA1) return malformed("not a SPNEGO answer");
    Tlv sequence;
    if (!onlyTlv(outer.content, sequence) || sequence.tag != 0x30)
        return malformed("SPNEGO answer is not DER");
    NegTokenResp out;
    std::size_t pos = 0;
    int last = -1;
    while (pos < sequence.content.size()) {
        Tlv field;
        if (!readTlv(sequence.content, pos, field)) return malformed("SPNEGO answer is not DER");
        const int n = field.tag - 0xA0;
        if (n < 0 || n > 3 || n <= last) return malformed("SPNEGO answer has an unknown field");
        last = n;
        ByteView v;
        switch (n) {
            case 0:
                if (!explicitOf(field, 0x0A, v) || v.size() != 1 || v.data()[0] > 3)
                    return malformed("SPNEGO answer with a bad state");
                out.negState = v.data()[0];
                break;
            case 1:
                if (!explicitOf(field, 0x06, v) || v.empty())
                    return malformed("SPNEGO answer with a bad mechanism");
                out.supportedMech = v;
                break;
            case 2:
                if (!explicitOf(field, 0x04, v)) return malformed("SPNEGO answer with a bad token");
                out.responseToken = v;
                break;
            default:
                if (!explicitOf(field, 0x04, v))
                    return malformed("SPNEGO answer with a bad integrity check");
                out.mechListMic = v;
                break;
        }
    }
    return out;
}

Status checkBareNtlmToken(ByteView token, bool final) {
    if (final) return {};
    auto c = decodeNtlmChallenge(token);
    if (!c.ok()) return c.error();
    return {};
}

Status checkBareKerberosToken(ByteView token, bool final) {
    if (final && token.empty()) return {};
    return checkKerberosToken(token);
}

Status checkServerToken(LogonKind kind, ByteView token, bool final) {
    if (kind == LogonKind::Anonymous) return checkBareNtlmToken(token, final);
    // A final answer without a token is judged by the logon (guest or not).
    if (final && token.empty()) return {};
    auto resp = decodeNegTokenResp(token);
    if (!resp.ok()) return resp.error();
    const NegTokenResp& r = resp.value();
    const bool inner = r.responseToken && !r.responseToken->empty();
    if (kind == LogonKind::Kerberos) {
        if (inner) return checkKerberosToken(*r.responseToken);
        return {};
    }
    if (final) {
        if (inner) return malformed("an NTLMSSP message after the challenge");
        // NTLMSSP's integrity check is one 16-byte message signature.
        if (r.mechListMic && r.mechListMic->size() != 16)
            return malformed("SPNEGO answer with a bad integrity check");
        return {};
    }
    if (!inner) return malformed("SPNEGO answer without the NTLMSSP challenge");
    auto c = decodeNtlmChallenge(*r.responseToken);
    if (!c.ok()) return c.error();
    return {};
}

}  // namespace tarnwick::smb
