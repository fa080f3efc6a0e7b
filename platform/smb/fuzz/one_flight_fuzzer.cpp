// The one-flight path of a server's shares, the server's byte stream taken
// from the input: probeMany's logon, every share's TREE_CONNECT and queries
// in one burst (or two, where the chain does not serve), endAll; then a
// second run on the same client (a new connection, as after endAll).
// Anonymous logons, so no security library is involved.
//
// Checked on every run: a share answered with its drive had every reply of
// its queries on its own tree, the one its TREE_CONNECT made (or, in a chain,
// the placeholder its requests carried). A share whose queries were answered
// on another tree must fail.
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "platform/smb/frame.h"
#include "platform/smb/fuzz/fuzz_client.h"
#include "platform/smb/utf16.h"

namespace {

using namespace tarnwick::smb;

constexpr std::uint32_t kTreeOfTheChain = ~0u;

// What the client asked and what it took, message by message.
struct Witness {
    struct Sent {
        Command command = Command::Negotiate;
        std::string share;  // the share the request is for
        std::uint32_t treeId = 0;
        bool chained = false;      // after its TREE_CONNECT in one chain
        std::uint64_t headId = 0;  // that TREE_CONNECT
    };
    std::map<std::uint64_t, Sent> sent;
    std::map<std::uint64_t, std::string> shareOfTreeConnect;
    std::map<std::uint64_t, std::uint32_t> treeMade;  // TREE_CONNECT id -> tree
    std::map<std::uint32_t, std::string> shareOfTree;
    std::set<std::string> answeredElsewhere;  // shares with a reply on another tree

    void request(ByteView m) {
        auto h = decodeHeader(m);
        if (!h.ok()) return;
        Sent s;
        s.command = h.value().command;
        s.treeId = h.value().treeId;
        if (s.command == Command::TreeConnect && m.size() >= kHeaderSize + 8) {
            const std::uint16_t at = loadLe16(m.data() + kHeaderSize + 4);
            const std::uint16_t length = loadLe16(m.data() + kHeaderSize + 6);
            ByteView path;
            if (m.slice(at, length, path)) {
                const std::string p = utf16leToUtf8(path).value_or("");
                s.share = p.substr(p.rfind('\\') + 1);
            }
            shareOfTreeConnect[h.value().messageId] = s.share;
            lastHead_ = h.value().messageId;
        } else if ((h.value().flags & hdrflags::kRelated) != 0 && s.treeId == kTreeOfTheChain) {
            s.chained = true;
            s.headId = lastHead_;
            s.share = shareOfTreeConnect[lastHead_];
        } else {
            auto known = shareOfTree.find(s.treeId);
            if (known != shareOfTree.end()) s.share = known->second;
        }
        sent[h.value().messageId] = s;
    }
    void frames(ByteView bytes) {
        std::size_t at = 0;
        while (bytes.size() - at >= kFramePrefixSize) {
            auto length = decodeFramePrefix(ByteView(bytes.data() + at, kFramePrefixSize));
            if (!length.ok() || bytes.size() - at - kFramePrefixSize < length.value()) return;
            const ByteView frame(bytes.data() + at + kFramePrefixSize, length.value());
            auto messages = splitCompound(frame);
            if (messages.ok())
                for (ByteView m : messages.value()) request(m);
            at += kFramePrefixSize + length.value();
        }
    }
    void reply(Command command, ByteView m) {
        auto h = decodeHeader(m);
        if (!h.ok()) return;
        const Header& r = h.value();
        auto s = sent.find(r.messageId);
        if (s == sent.end()) return;
        if (command == Command::TreeConnect) {
            if (r.status == 0) {
                treeMade[r.messageId] = r.treeId;
                shareOfTree[r.treeId] = s->second.share;
            }
            return;
        }
        if (command != Command::Create && command != Command::QueryInfo &&
            command != Command::Close)
            return;
        if ((r.flags & hdrflags::kAsync) != 0 || s->second.share.empty()) return;
        bool own = r.treeId == s->second.treeId;
        if (s->second.chained) {
            auto made = treeMade.find(s->second.headId);
            own = own || (made != treeMade.end() && r.treeId == made->second);
        }
        if (!own) answeredElsewhere.insert(s->second.share);
    }
    // Call by call: a new connection numbers its messages anew.
    void reset() { *this = Witness(); }

  private:
    std::uint64_t lastHead_ = 0;
};

void check(const Witness& w, const std::vector<SharePath>& paths,
           const std::vector<Expected<ShareFacts>>& answers) {
    for (std::size_t i = 0; i < paths.size() && i < answers.size(); ++i)
        if (answers[i].ok() && w.answeredElsewhere.count(paths[i].share) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Witness w;
    auto client = fuzzClient(
        data, size,
        [&w](ByteView bytes) {
            w.frames(bytes);
            return Bytes();
        },
        [&w](Command c, ByteView m) { w.reply(c, m); });
    const std::vector<SharePath> first = {fuzzPath("C$"), fuzzPath("D$"), fuzzPath("X$")};
    check(w, first, client->probeMany(first));
    w.reset();
    const std::vector<SharePath> second = {fuzzPath("C$"), fuzzPath("E$")};
    check(w, second, client->probeMany(second));
    return 0;
}
