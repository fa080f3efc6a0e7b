#include "tests/kerberos/tamper_transport.h"

#include <algorithm>
#include <cstring>

#include "platform/smb/frame.h"

namespace tarnwick::kerberos::testing {

using smb::ByteView;

smb::Status TamperTransport::receive(std::uint8_t* out, std::size_t size, smb::Deadline deadline) {
    while (size > 0) {
        if (pending_.empty()) {
            std::uint8_t prefix[smb::kFramePrefixSize];
            smb::Status st = inner_->receive(prefix, sizeof prefix, deadline);
            if (!st.ok()) return st;
            auto length = smb::decodeFramePrefix(ByteView(prefix, sizeof prefix));
            if (!length.ok()) return length.error();
            Bytes frame(length.value());
            st = inner_->receive(frame.data(), frame.size(), deadline);
            if (!st.ok()) return st;
            rewrite_(frame);
            pending_ = smb::framePrefix(frame.size());
            pending_.insert(pending_.end(), frame.begin(), frame.end());
        }
        const std::size_t n = std::min(size, pending_.size());
        std::memcpy(out, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        out += n;
        size -= n;
    }
    return {};
}

std::optional<ReplyView> plainReply(const Bytes& frame) {
    static const std::uint8_t magic[4] = {0xFE, 'S', 'M', 'B'};
    if (frame.size() < smb::kHeaderSize || std::memcmp(frame.data(), magic, 4) != 0) {
        return std::nullopt;
    }
    ReplyView v;
    v.status = smb::loadLe32(frame.data() + 8);
    v.command = static_cast<smb::Command>(smb::loadLe16(frame.data() + 12));
    v.flags = smb::loadLe32(frame.data() + 16);
    return v;
}

std::optional<Span> securityBuffer(const Bytes& frame) {
    if (frame.size() < kSecurityLengthField + 2) return std::nullopt;
    Span s{smb::loadLe16(frame.data() + kSecurityOffsetField),
           smb::loadLe16(frame.data() + kSecurityLengthField)};
    if (s.offset > frame.size() || s.size > frame.size() - s.offset) return std::nullopt;
    return s;
}

namespace {

// One DER element: its tag and where its contents lie in the view.
struct Element {
    std::uint8_t tag = 0;
    Span contents;
    std::size_t end = 0;  // just past the element
};

std::optional<Element> readElement(ByteView v, std::size_t at) {
    if (at + 2 > v.size()) return std::nullopt;
    Element e;
    e.tag = v.data()[at];
    std::size_t pos = at + 1;
    std::size_t length = v.data()[pos++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 3 || pos + count > v.size()) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | v.data()[pos++];
    }
    if (length > v.size() - pos) return std::nullopt;
    e.contents = Span{pos, length};
    e.end = pos + length;
    return e;
}

}  // namespace

std::optional<NegTokenResp> parseNegTokenResp(ByteView token) {
    auto outer = readElement(token, 0);  // [1] negTokenResp
    if (!outer || outer->tag != 0xA1) return std::nullopt;
    auto seq = readElement(token, outer->contents.offset);
    if (!seq || seq->tag != 0x30) return std::nullopt;
    NegTokenResp r;
    std::size_t at = seq->contents.offset;
    while (at < seq->end) {
        auto field = readElement(token, at);
        if (!field || field->end > seq->end) return std::nullopt;
        if (field->tag == 0xA2 || field->tag == 0xA3) {
            auto octets = readElement(token, field->contents.offset);
            if (!octets || octets->tag != 0x04) return std::nullopt;
            (field->tag == 0xA2 ? r.responseToken : r.mechListMic) = octets->contents;
        }
        at = field->end;
    }
    return r;
}

void dropSecurityBuffer(Bytes& frame) {
    auto buffer = securityBuffer(frame);
    if (!buffer || buffer->size == 0) return;
    frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(buffer->offset),
                frame.begin() + static_cast<std::ptrdiff_t>(buffer->offset + buffer->size));
    frame[kSecurityLengthField] = 0;
    frame[kSecurityLengthField + 1] = 0;
}

}  // namespace tarnwick::kerberos::testing
