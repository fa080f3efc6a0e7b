// The share queries of a session: TREE_CONNECT, the compound query of a
// share root, and the end of the trees and the session.
#include <algorithm>

#include "platform/smb/create_close.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/query_info.h"
#include "platform/smb/session.h"
#include "platform/smb/session_setup.h"
#include "platform/smb/tree_connect.h"
#include "platform/smb/utf16.h"

namespace tarnwick::smb {

namespace {

constexpr std::uint32_t kQueryOutput = 1024;
// What the requests after a chain's TREE_CONNECT carry for the tree it makes.
constexpr std::uint32_t kTreeOfTheChain = ~0u;

}  // namespace

Expected<Session::Request> Session::treeConnectRequest(const std::string& host,
                                                       const std::string& share) const {
    auto path = utf8ToUtf16le("\\\\" + host + "\\" + share);
    if (!path) return fail(FailureKind::BadPath, "path is not UTF-8");
    Writer w;
    encodeTreeConnectRequest(w, *path);
    return Request{Command::TreeConnect, 0, false, w.take()};
}

Expected<Tree> Session::treeConnect(const std::string& host, const std::string& share) {
    return std::move(treeConnectMany(host, {share}).front());
}

std::vector<Expected<Tree>> Session::treeConnectMany(const std::string& host,
                                                     const std::vector<std::string>& shares,
                                                     bool confirmWithQueries) {
    std::vector<Expected<Tree>> out;
    if (conn_.broken()) {
        out.assign(shares.size(), Expected<Tree>(*conn_.broken()));
        return out;
    }
    std::vector<Flight> flights;
    std::vector<std::size_t> sent;  // index into shares of each flight
    out.assign(shares.size(), Expected<Tree>(fail(FailureKind::BadPath)));
    for (std::size_t i = 0; i < shares.size(); ++i) {
        auto request = treeConnectRequest(host, shares[i]);
        if (!request.ok()) {
            out[i] = request.error();
            continue;
        }
        std::vector<Request> one;
        one.push_back(std::move(request.value()));
        flights.push_back(Flight{std::move(one), encryptAll_});
        sent.push_back(i);
    }
    if (flights.empty()) return out;
    auto ids = conn_.sendBurst(std::move(flights));
    std::vector<std::uint64_t> all;
    if (ids.ok()) {
        for (const auto& f : ids.value()) all.push_back(f.front());
    }
    Status st = ids.ok() ? conn_.await(all, conn_.replyDeadline()) : Status(ids.error());
    if (!st.ok()) {
        for (std::size_t k : sent) out[k] = st.error();
        return out;
    }
    std::optional<Tree> first;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const Reply r = conn_.takeReply(all[k]);
        out[sent[k]] = conn_.broken() ? Expected<Tree>(*conn_.broken()) : connected(r);
        if (out[sent[k]].ok() && !first) first = out[sent[k]].value();
    }
    if (first && !confirmWithQueries && needsValidation()) {
        Status v = validateNegotiation(*first);
        if (!v.ok()) {
            for (std::size_t k : sent) out[k] = v.error();
        }
    }
    return out;
}

Expected<Tree> Session::connected(const Reply& r) {
    if (r.header.status != ntstatus::kSuccess) return statusFailure(r.header.status);
    auto resp = decodeTreeConnectResponse(r.message);
    if (!resp.ok()) return poisoned(resp.error()).error();
    Tree tree{r.header.treeId, encryptAll_ || (resp.value().shareFlags & shareflags::kEncryptData)};
    if (resp.value().shareType != ShareType::Disk) {
        Status st = treeDisconnect(Tree{tree.id, encryptAll_});
        if (!st.ok()) return st.error();
        return fail(FailureKind::BadPath, "not a disk share");
    }
    if (tree.encrypted &&
        (!conn_.security().signing || conn_.security().keys.encryptionKey.empty() ||
         conn_.security().cipher == Cipher::None)) {
        Status st = treeDisconnect(Tree{tree.id, encryptAll_});
        if (!st.ok()) return st.error();
        return fail(FailureKind::Unsupported,
                    conn_.security().signing
                        ? "the share requires encryption, which this dialect cannot give"
                        : "the share requires encryption, which a guest logon cannot give");
    }
    return tree;
}

Expected<ShareFacts> Session::queryRoot(const Tree& tree) {
    return std::move(queryRootMany({tree}).front());
}

std::vector<Expected<ShareFacts>> Session::queryRootMany(const std::vector<Tree>& trees) {
    std::vector<Expected<ShareFacts>> out;
    if (conn_.broken()) {
        out.assign(trees.size(), Expected<ShareFacts>(*conn_.broken()));
        return out;
    }
    std::vector<Flight> flights;
    // A negotiation still to confirm goes first in the same burst; nothing
    // read after it is believed unless it holds.
    const bool confirm = !trees.empty() && needsValidation();
    if (confirm) {
        std::vector<Request> one;
        one.push_back(validationRequest(trees.front()));
        flights.push_back(Flight{std::move(one), trees.front().encrypted});
    }
    for (const Tree& tree : trees)
        flights.push_back(Flight{queryChain(tree.id, false), tree.encrypted});
    auto ids = conn_.sendBurst(std::move(flights));
    if (!ids.ok()) {
        out.assign(trees.size(), Expected<ShareFacts>(ids.error()));
        return out;
    }
    std::vector<std::uint64_t> all;
    for (const auto& f : ids.value()) all.insert(all.end(), f.begin(), f.end());
    Status st = conn_.await(all, conn_.replyDeadline());
    if (st.ok() && confirm) st = checkValidation(conn_.takeReply(ids.value().front().front()));
    if (!st.ok()) {
        out.assign(trees.size(), Expected<ShareFacts>(st.error()));
        return out;
    }
    for (std::size_t k = confirm ? 1 : 0; k < ids.value().size(); ++k) {
        const auto& f = ids.value()[k];
        std::vector<Reply> replies;
        for (std::uint64_t id : f) replies.push_back(conn_.takeReply(id));
        const std::uint32_t treeId = trees[k - (confirm ? 1 : 0)].id;
        out.push_back(conn_.broken() ? Expected<ShareFacts>(*conn_.broken())
                                     : rootFacts(replies, treeId));
    }
    return out;
}

std::vector<Session::Request> Session::queryChain(std::uint32_t treeId, bool relatedFirst) const {
    std::vector<Request> chain;
    {
        Writer w;
        encodeCreateRootRequest(w);
        chain.push_back(Request{Command::Create, treeId, relatedFirst, w.take()});
    }
    for (FsInfoClass c : {FsInfoClass::FullSize, FsInfoClass::Attribute, FsInfoClass::Volume}) {
        Writer w;
        encodeQueryFsInfoRequest(w, FileId::related(), c, kQueryOutput);
        chain.push_back(Request{Command::QueryInfo, treeId, true, w.take()});
    }
    {
        Writer w;
        encodeCloseRequest(w, FileId::related());
        chain.push_back(Request{Command::Close, treeId, true, w.take()});
    }
    return chain;
}

// Why a TREE_CONNECT may head the chain: MS-SMB2 3.3.5.2.7.2 has every related
// operation use the TreeId "used in processing the previous operation or
// generated for the previous resulting response", and fails the rest of the
// chain with STATUS_INVALID_PARAMETER when the previous one "failed to create"
// it; Samba takes the new tree's id for the operations after it. That leaves
// NEGOTIATE, the two SESSION_SETUP legs and one burst for every share, plus
// the TCP handshake: 5 round trips. A share whose CREATE failed in the chain
// is asked again in a second burst; a server that answers there what it
// failed in the chain (e.g. STATUS_INVALID_PARAMETER) does not take the chain.
std::vector<ShareAnswer> Session::connectAndQueryMany(const std::string& host,
                                                      const std::vector<std::string>& shares) {
    std::vector<ShareAnswer> out;
    if (conn_.broken() || chainRefused_ || needsValidation()) {
        for (auto& t : treeConnectMany(host, shares, true))
            out.push_back(ShareAnswer{std::move(t), {}});
        std::vector<Tree> trees;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i].tree.ok()) {
                trees.push_back(out[i].tree.value());
                at.push_back(i);
            }
        }
        if (trees.empty()) return out;
        auto facts = queryRootMany(trees);
        for (std::size_t k = 0; k < at.size(); ++k) out[at[k]].facts = std::move(facts[k]);
        return out;
    }
    out.assign(shares.size(), ShareAnswer{fail(FailureKind::BadPath), {}});
    std::vector<Flight> flights;
    std::vector<std::size_t> sent;  // index into shares of each flight
    for (std::size_t i = 0; i < shares.size(); ++i) {
        auto request = treeConnectRequest(host, shares[i]);
        if (!request.ok()) {
            out[i].tree = request.error();
            continue;
        }
        std::vector<Request> chain;
        chain.push_back(std::move(request.value()));
        // The tree is the one the TREE_CONNECT makes; the id here is a placeholder.
        for (Request& r : queryChain(kTreeOfTheChain, true)) chain.push_back(std::move(r));
        flights.push_back(Flight{std::move(chain), encryptAll_});
        sent.push_back(i);
    }
    if (flights.empty()) return out;
    auto ids = conn_.sendBurst(std::move(flights));
    std::vector<std::uint64_t> all;
    if (ids.ok()) {
        for (const auto& f : ids.value()) all.insert(all.end(), f.begin(), f.end());
    }
    Status st = ids.ok() ? conn_.await(all, conn_.replyDeadline()) : Status(ids.error());
    if (!st.ok()) {
        for (std::size_t k : sent) out[k].tree = st.error();
        return out;
    }
    std::vector<Tree> again;  // connected, but the chain's queries did not serve
    std::vector<std::size_t> againAt;
    std::vector<bool> sealedAgain;  // asked again for encryption, not for a refusal
    for (std::size_t k = 0; k < sent.size(); ++k) {
        std::vector<Reply> replies;
        for (std::uint64_t id : ids.value()[k]) replies.push_back(conn_.takeReply(id));
        ShareAnswer& a = out[sent[k]];
        if (conn_.broken()) {
            a.tree = *conn_.broken();
            continue;
        }
        a.tree = connected(replies.front());
        if (!a.tree.ok()) continue;
        // The chain's replies name the tree its head made, or repeat what their
        // requests carried (as Samba does), or belong to another.
        Status same = sameTree(replies, 1, a.tree.value().id, true);
        if (!same.ok()) {
            a.facts = same.error();
            continue;
        }
        const bool clearToSealed = a.tree.value().encrypted && !encryptAll_;
        if (!clearToSealed && replies[1].header.status == ntstatus::kSuccess) {
            replies.erase(replies.begin());
            a.facts = rootFacts(replies, a.tree.value().id, true);
            continue;
        }
        // Sent in the clear to a share that wants it sealed, or a CREATE that
        // failed in the chain: the second burst has the server's own answer.
        again.push_back(a.tree.value());
        againAt.push_back(sent[k]);
        sealedAgain.push_back(clearToSealed);
    }
    if (again.empty()) return out;
    auto facts = queryRootMany(again);
    for (std::size_t k = 0; k < againAt.size(); ++k) {
        // What the chain failed and two bursts answered, this server does not take chained.
        if (!sealedAgain[k] && facts[k].ok()) chainRefused_ = true;
        out[againAt[k]].facts = std::move(facts[k]);
    }
    return out;
}

Status Session::sameTree(const std::vector<Reply>& replies, std::size_t from, std::uint32_t treeId,
                         bool chained) {
    for (std::size_t i = from; i < replies.size(); ++i) {
        const Header& h = replies[i].header;
        // An async reply carries its async id where the tree id would be.
        if ((h.flags & hdrflags::kAsync) == 0 && h.treeId != treeId &&
            !(chained && h.treeId == kTreeOfTheChain))
            return poisoned(malformed("a reply for another tree"));
    }
    return {};
}

Expected<ShareFacts> Session::rootFacts(const std::vector<Reply>& replies, std::uint32_t treeId,
                                        bool chained) {
    Status same = sameTree(replies, 0, treeId, chained);
    if (!same.ok()) return same.error();
    if (replies[0].header.status != ntstatus::kSuccess)
        return statusFailure(replies[0].header.status);
    auto created = decodeCreateResponse(replies[0].message);
    if (!created.ok()) return poisoned(created.error()).error();

    ByteView out[3];
    for (int i = 0; i < 3; ++i) {
        const Reply& q = replies[1 + i];
        if (q.header.status != ntstatus::kSuccess) return statusFailure(q.header.status);
        auto data = decodeQueryInfoResponse(q.message);
        if (!data.ok()) return poisoned(data.error()).error();
        out[i] = data.value();
    }
    auto full = decodeFsFullSize(out[0]);
    if (!full.ok()) return poisoned(full.error()).error();
    auto attribute = decodeFsAttribute(out[1]);
    if (!attribute.ok()) return poisoned(attribute.error()).error();
    auto volume = decodeFsVolume(out[2]);
    if (!volume.ok()) return poisoned(volume.error()).error();
    auto bytes = driveBytes(full.value());
    if (!bytes.ok()) return bytes.error();
    // The CLOSE may fail without harm to what was read; its reply was checked.
    return ShareFacts{bytes.value(), attribute.value().fileSystemName, volume.value().label};
}

Status Session::endAll(const std::vector<Tree>& trees) {
    if (conn_.broken()) return *conn_.broken();
    std::vector<Flight> flights;
    for (const Tree& tree : trees) {
        Writer w;
        encodeEmptyRequest(w);
        std::vector<Request> one;
        one.push_back(Request{Command::TreeDisconnect, tree.id, false, w.take(), true});
        flights.push_back(Flight{std::move(one), tree.encrypted});
    }
    if (conn_.security().sessionId != 0) {
        Writer w;
        encodeEmptyRequest(w);
        std::vector<Request> one;
        one.push_back(Request{Command::Logoff, 0, false, w.take(), true});
        flights.push_back(Flight{std::move(one), encryptAll_});
    }
    auto ids = conn_.sendBurst(std::move(flights));
    if (!ids.ok()) return ids.error();
    // What the session was stays readable; nothing more goes out on it.
    (void)poisoned(fail(FailureKind::Closed, "the session was ended"));
    conn_.security().keys = crypto::SessionKeys();
    return {};
}

Status Session::treeDisconnect(const Tree& tree) {
    if (conn_.broken()) return *conn_.broken();
    Writer w;
    encodeEmptyRequest(w);
    std::vector<Request> one;
    one.push_back(Request{Command::TreeDisconnect, tree.id, false, w.take(), true});
    auto ids = conn_.send(std::move(one), tree.encrypted);
    if (!ids.ok()) return ids.error();
    return {};
}

}  // namespace tarnwick::smb
