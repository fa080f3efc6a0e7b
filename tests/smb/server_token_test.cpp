// A server's security token rewritten on the way, in front of a real smbd:
// whatever the rewrite, the security library never sees a token that is not
// well formed, the server's answer is "75 ... (invalid reply: ...)", and the
// other servers of a run are answered as ever.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "platform/smb/error_table.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/smb/farm.h"
#include "tests/smb/harness.h"
#include "tests/smb/relay.h"

#ifndef _WIN32
// POSIX leaves it to the program to declare this; runTool hands it to posix_spawn so that the tool
// runs with the test's own environment.
extern char** environ;
#endif

namespace tarnwick::smb::testing {
namespace {

using namespace std::chrono_literals;

// Little-endian, as SMB2 and NTLMSSP fields are: the bytes 34 12 read as 0x1234. The index is not
// checked, so at + 1 must lie inside the frame.
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return get16(b, at) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}
// Overwrites two bytes in place, low byte first. The frame keeps its size, so the lengths outside
// the rewritten field still match it.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first, which makes the four bytes little-endian too: 0xFFF0 is stored as F0 FF 00 00.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Where a frame's NTLMSSP CHALLENGE and its SPNEGO wrapper begin.
struct Spots {
    // Both members are indexes from the start of the frame, so a rewrite adds a field's own offset
    // to them. In a bare NTLMSSP answer the two are equal.
    std::size_t challenge;
    std::size_t spnego;
};
using Rewrite = void (*)(Bytes& frame, Spots at);

// A relay hook that applies the rewrite to the first leg's answer.
Relay::Hook rewriting(Rewrite rewrite) {
    // The rewrite is a plain function pointer captured by value, so the hook holds no reference to
    // the caller's variables.
    return [rewrite](Direction d, Bytes f) -> std::optional<Bytes> {
        // The challenge travels only in the server's session setup answer that asks for another
        // leg. Requests, the final logon answer and other commands pass through unchanged.
        if (d != Direction::ToClient || commandOf(f) != Command::SessionSetup ||
            statusOf(f) != ntstatus::kMoreProcessingRequired) {
            return f;
        }
        // The signature with its terminating zero, then message type 2 as a little-endian 32-bit
        // number. Matching all twelve bytes keeps another NTLMSSP message type from being taken
        // for the challenge.
        static const std::uint8_t kType2[12] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
        auto it = std::search(f.begin(), f.end(), kType2, kType2 + sizeof kType2);
        if (it == f.end()) return f;
        // Four bytes into the session setup answer's body is the security buffer's offset. SMB2
        // counts it from the start of the header, so it serves as an index into the frame as it
        // is.
        rewrite(f, Spots{static_cast<std::size_t>(it - f.begin()), get16(f, kHeaderSize + 4)});
        return f;
    };
}

struct Case {
    const char* name;
    Rewrite rewrite;
    // The text expected inside "(invalid reply: ...)", compared in full and not as a substring.
    const char* detail;
    const char* bareDetail = nullptr;  // for a bare NTLMSSP logon, where it differs
};

// Offsets inside the CHALLENGE: 12 TargetNameFields, 40 TargetInfoFields.
const Case kCases[] = {
    {"empty_target_name", [](Bytes& f, Spots s) { put16(f, s.challenge + 12, 0); },
     "NTLMSSP challenge without a target name"},
    {"target_name_outside", [](Bytes& f, Spots s) { put32(f, s.challenge + 16, 0xFFF0); },
     "NTLMSSP challenge cut short"},
    {"target_name_over_header", [](Bytes& f, Spots s) { put32(f, s.challenge + 16, 8); },
     "NTLMSSP challenge cut short"},
    {"target_name_odd", [](Bytes& f, Spots s) { put16(f, s.challenge + 12, 3); },
     "NTLMSSP target name is not UTF-16"},
    {"target_info_outside", [](Bytes& f, Spots s) { put16(f, s.challenge + 40, 0x7FFF); },
     "NTLMSSP challenge cut short"},
    {"target_info_empty", [](Bytes& f, Spots s) { put16(f, s.challenge + 40, 0); },
     "NTLMSSP challenge without its target info"},
    {"av_pair_overrun",
     [](Bytes& f, Spots s) { put16(f, s.challenge + get32(f, s.challenge + 44) + 2, 0x4000); },
     "NTLMSSP target info cut short"},
    {"av_pair_no_end",
     [](Bytes& f, Spots s) {
         // Target info ends with a four-byte terminator pair, id 0 and length 0. With the info at
         // offset 72 and 100 bytes long, that pair starts 72 + 100 - 4 = 168 bytes past the
         // challenge.
         const std::size_t end =
             s.challenge + get32(f, s.challenge + 44) + get16(f, s.challenge + 40) - 4;
         // Only the id changes. The length stays 0, so every pair still fits and the missing
         // terminator is the one thing wrong.
         put16(f, end, 0x00FF);
     },
     "NTLMSSP target info without its end"},
    {"timestamp_short",
     [](Bytes& f, Spots s) {
         // Walk to MsvAvTimestamp (7) and claim 4 bytes, leaving 4 of junk after.
         std::size_t at = s.challenge + get32(f, s.challenge + 44);
         while (get16(f, at) != 7) at += 4 + get16(f, at + 2);
         // The length sits two bytes after the id. The walk above steps over each pair's four-byte
         // head and its value and stops only at id 7, so it relies on the server sending a
         // timestamp.
         put16(f, at + 2, 4);
     },
     "NTLMSSP target info with a bad field"},
    {"signature", [](Bytes& f, Spots s) { f[s.challenge + 3] = 'X'; }, "not an NTLMSSP challenge"},
    // Without SPNEGO these bytes are the NTLMSSP signature's.
    {"spnego_length", [](Bytes& f, Spots s) { f[s.spnego + 2] = 0x70; }, "not a SPNEGO answer",
     "not an NTLMSSP challenge"},
    {"spnego_inner_length", [](Bytes& f, Spots s) { f[s.spnego + 4] = 0x10; },
     "SPNEGO answer is not DER", "not an NTLMSSP challenge"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BadChallenge : public ::testing::TestWithParam<Case> {};

// A password logon (the signed server) and a guest logon (the guest server).
TEST_P(BadChallenge, IsThatServersInvalidReply) {
    const Case c = GetParam();
    for (const char* server : {"signed", "guest"}) {
        // Each server gets its own relay and client, so no connection or logon state carries over
        // from one pass to the next.
        Relay relay(Farm::get().server(server).address, Farm::get().server(server).port,
                    rewriting(c.rewrite));
        SmbOptions options;
        // The std::string makes this a comparison of text; two const char* would be compared as
        // pointers. The guest pass leaves the credentials unset.
        if (std::string(server) == "signed") {
            auto creds = std::make_shared<CountingCredentials>();
            const FarmUser& u = Farm::get().user("tw_alice");
            creds->known = credentials(u.name, u.password);
            creds->known->domain.clear();
            options.credentials = creds;
        }
        options.replyTimeout = 2000ms;
        options.connectTimeout = 2000ms;
        SmbClient client(options, std::move(TcpTransport::create().value()));
        // The path names the relay's endpoint and not the farm server, which is what sends the
        // logon through the rewriting hook.
        auto p = parseSharePath("\\\\" + relay.endpoint() + "\\C$");
        ASSERT_TRUE(p.ok());
        auto f = client.probe(p.value());
        // Must come before the error is read below. A failed ASSERT also leaves the test, so the
        // guest pass is skipped if the signed one gets through.
        ASSERT_FALSE(f.ok()) << server;
#ifdef _WIN32
        // The Windows guest logon is bare NTLMSSP: SSPI's NTLM package (or,
        // under wine, the anonymous logon that stands in for it). wine's
        // Negotiate package, too, sends NTLMSSP without SPNEGO around it.
        const bool bare = std::string(server) == "guest" || underWine();
#else
        const bool bare = false;
#endif
        // For "spnego_length" a bare logon has the signature's 'L' overwritten, hence "not an
        // NTLMSSP challenge". Cases with no bareDetail expect the same text either way.
        const char* detail = bare && c.bareDetail != nullptr ? c.bareDetail : c.detail;
        EXPECT_EQ(toReport(f.error()).text(),
                  std::string("75 Path/File access error (invalid reply: ") + detail + ")")
            << server;
    }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, BadChallenge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // Becomes the end of the test's name, as in
                             // IsThatServersInvalidReply/empty_target_name. GoogleTest needs these
                             // names unique and made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

// The control for the cases above: same relay and hook, but a rewrite that changes nothing. It
// shows that their failures come from the altered bytes and not from the relay.
TEST(BadChallenge, UntouchedChallengeStillLogsOn) {
    Relay relay(Farm::get().server("guest").address, Farm::get().server("guest").port,
                rewriting([](Bytes&, Spots) {}));
    SmbOptions options;
    SmbClient client(options, std::move(TcpTransport::create().value()));
    auto f = client.probe(parseSharePath("\\\\" + relay.endpoint() + "\\C$").value());
    ASSERT_TRUE(f.ok()) << toReport(f.error()).text();
    EXPECT_EQ(f.value().volumeLabel, "SYSTEM");
}

// Runs the tool; standard output and the exit status (-1 for a signal).
#ifdef _WIN32
std::wstring widen(const std::string& s) {
    // The first call only measures. As the length is given explicitly, the count has no terminator
    // in it; empty or failing input gives 0 and so an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Gives -2 when the pipe or the process could not be made, which keeps a failed start apart from
// the tool's own exit status.
std::pair<int, std::string> runTool(const std::vector<std::string>& argv) {
    // None of the arguments has a space or a quote: each is quoted as it is.
    std::wstring program = widen(argv[0]);
    std::replace(program.begin(), program.end(), L'/', L'\\');
    std::wstring line;
    // Joins {"a", "b"} into "a" "b", each in its quotes. An argument must not end in a backslash
    // either, as that would escape the closing quote.
    for (const std::string& a : argv) line += (line.empty() ? L"\"" : L" \"") + widen(a) + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {-2, ""};
    // The pipe was made with both ends inheritable; the child needs only the one it writes to.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // Handle inheritance has to be on for the three standard handles to reach the child.
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
    // Must be closed before the read loop: while this process holds a write end, ReadFile would
    // not report the end of the pipe once the tool exits.
    CloseHandle(writeEnd);
    CloseHandle(nul);
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (started && ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(readEnd);
    if (!started) return {-2, ""};
    DWORD code = 0;
    // Waits only after the output is drained. The other way round, a tool blocked on a full pipe
    // would never exit.
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {static_cast<int>(code), text};
}
#else
std::pair<int, std::string> runTool(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return {-2, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: the write end becomes standard output
    // first, and only then are the original descriptors closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // posix_spawn wants non-const pointers. They point into argv's strings, which outlive the
    // call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // No PATH search is made, so argv[0] must be a path. The result is 0 or an error number.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // A failed spawn short-circuits here, so waitpid is never called with a pid that was not set.
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return {-2, ""};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}
#endif

// The line expected for a share that answers: path, free and total bytes, file system, label,
// share name and an empty error column. A share the farm does not list makes at() throw.
std::string row(const std::string& server, const std::string& share) {
    const FarmServer& s = Farm::get().server(server);
    const FarmShare& d = s.shares.at(share);
    const std::string unc = "\\\\" + s.host + "\\" + share;
    return unc + "\t" + std::to_string(d.free) + "\t" + std::to_string(d.total) + "\t" +
           d.fileSystem + "\t" + d.volume + "\t" + unc + "\t\n";
}

TEST(BadChallenge, TheToolReportsEveryServerOfTheRun) {
    // The first case is the empty target name, and the text expected below spells out its detail,
    // so the two must change together if kCases is reordered.
    Relay relay(Farm::get().server("guest").address, Farm::get().server("guest").port,
                rewriting(kCases[0].rewrite));
    const std::string bad = "\\\\" + relay.endpoint() + "\\C$";
    auto [status, out] =
        runTool({TARNWICK_PROBE, "\\\\" + Farm::get().server("guest").host + "\\C$", bad,
                 "\\\\" + Farm::get().server("anon").host + "\\C$"});
    // One failing server out of three is enough for exit status 1, though the other two are still
    // reported.
    EXPECT_EQ(status, 1);
    // Rows follow the order of the arguments, with the bad server in the middle to show that the
    // run goes on after it. Its six tabs skip five empty columns to reach Error.
    EXPECT_EQ(out, "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError\n" +
                       row("guest", "C$") + bad +
                       "\t\t\t\t\t\t75 Path/File access error (invalid reply: NTLMSSP challenge "
                       "without a target name)\n" +
                       row("anon", "C$"));
}

}  // namespace
}  // namespace tarnwick::smb::testing
