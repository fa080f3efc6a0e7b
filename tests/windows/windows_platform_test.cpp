// The Windows build's own platform pieces, run under wine (or on Windows):
// code pages, the list file read as bytes, locked secrets, Winsock, SSPI.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h
#include <gtest/gtest.h>
#include <windows.h>
// windows.h before these
#include <psapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/auth_file.h"
#include "cli/output.h"
#include "platform/drivequery/secret.h"
#include "platform/smb/gss_auth.h"
#include "platform/smb/resolver.h"
#include "platform/smb/share_path.h"
#include "platform/smb/socket.h"
#include "platform/smb/tcp_transport.h"
#include "platform/wide_text.h"
#include "serverlist/charset.h"
#include "serverlist/list_text.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

struct Conversion {
    const char* name;
    const char* from;
    const char* to;
    std::string in;
    std::string out;
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class CodePages : public ::testing::TestWithParam<Conversion> {};

TEST_P(CodePages, ConvertsWithTheSystemTables) {
    const Conversion& c = GetParam();
    auto t = serverlist::Transcoder::open(c.from, c.to);
    ASSERT_NE(t, nullptr) << c.from << " -> " << c.to;
    EXPECT_EQ(t->convert(c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CodePages,
    ::testing::Values(
        // データ in Shift-JIS (code page 932) and back
        Conversion{"Cp932ToUtf8", "CP932", "UTF-8", "\x83\x66\x81\x5B\x83\x5E",
                   "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"},
        Conversion{"Utf8ToCp932", "UTF-8", "CP932", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",
                   "\x83\x66\x81\x5B\x83\x5E"},
        // é in Windows-1252, named two ways
        Conversion{"Cp1252ToUtf8", "CP1252", "UTF-8", "caf\xE9", "caf\xC3\xA9"},
        Conversion{"Windows1252ToUtf8", "windows-1252", "UTF-8", "caf\xE9", "caf\xC3\xA9"},
        // what the target cannot hold becomes '?'
        Conversion{"UnmappableBecomesQuestionMark", "UTF-8", "CP1252", "\xE3\x83\x87", "?"},
        // a stray byte in UTF-8 becomes U+FFFD
        Conversion{"StrayByteBecomesReplacement", "UTF-8", "UTF-8", "a\xFFz", "a\xEF\xBF\xBDz"}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

TEST(CodePages, UnknownNamesOpenNothing) {
    EXPECT_EQ(serverlist::Transcoder::open("CP99999", "UTF-8"), nullptr);
    EXPECT_EQ(serverlist::Transcoder::open("UTF-8", "no-such-set"), nullptr);
}

TEST(CodePages, TheLocaleIsTheAnsiCodePage) {
    const UINT acp = GetACP();
    const std::string expected = acp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(acp);
    EXPECT_EQ(serverlist::LocaleCodeset(), expected);
    EXPECT_TRUE(serverlist::IsUtf8Compatible("UTF-8"));
    EXPECT_TRUE(serverlist::IsUtf8Compatible("CP65001"));
    EXPECT_FALSE(serverlist::IsUtf8Compatible("CP932"));
}

// The file is read as bytes: Windows' text mode would turn CR LF into LF and
// stop at a Ctrl-Z.
TEST(ListFile, ReadsBytesAsTheyAreUnderAUtf8Path) {
    wchar_t dir[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    const std::wstring wpath = std::wstring(dir) + L"tw-\x30EA\x30B9\x30C8.txt";  // リスト
    FILE* f = _wfopen(wpath.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes =
        "one\r\ntwo,127.0.0.2\rthree\n\x1A"
        "four\r\n";
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);

    const int n = WideCharToMultiByte(CP_UTF8, 0, wpath.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wpath.c_str(), -1, path.data(), n, nullptr, nullptr);
    std::string reason;
    auto lines = serverlist::ReadListFile(path, reason);
    _wremove(wpath.c_str());
    ASSERT_TRUE(lines.has_value()) << reason;
    ASSERT_EQ(lines->size(), 4u);
    EXPECT_EQ((*lines)[0].name, "one");
    EXPECT_EQ((*lines)[1].name, "two");
    EXPECT_EQ((*lines)[1].address, "127.0.0.2");
    EXPECT_EQ((*lines)[2].name, "three");
    EXPECT_EQ((*lines)[3].name,
              "\x1A"
              "four");
}

// A folder of its own in the temporary folder, removed with what it holds;
// the process number keeps it apart from another test's run at the same time.
class TempFolder {
  public:
    explicit TempFolder(const std::wstring& name) {
        wchar_t dir[MAX_PATH];
        EXPECT_GT(GetTempPathW(MAX_PATH, dir), 0u);
        path_ = std::wstring(dir) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        remove();
        EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
    }
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] std::wstring wide(const std::wstring& file) const { return path_ + file; }
    [[nodiscard]] std::string utf8(const std::wstring& file) const {
        return utf8FromWide(path_ + file);
    }
    void write(const std::wstring& file, const std::string& bytes) const {
        FILE* f = _wfopen(wide(file).c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    [[nodiscard]] std::string read(const std::wstring& file) const {
        FILE* f = _wfopen(wide(file).c_str(), L"rb");
        if (f == nullptr) return "(missing)";
        std::string out;
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
        return out;
    }
    // The names of what the folder holds, sorted.
    [[nodiscard]] std::vector<std::wstring> names() const {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((path_ + L"*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return out;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") out.push_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    void remove() const {
        for (const std::wstring& name : names()) DeleteFileW((path_ + name).c_str());
        RemoveDirectoryW(path_.c_str());
    }
    std::wstring path_;
};

// "Café ツール": no single ANSI code page holds both.
const std::wstring kAnyCharacters = L"tw-Caf\x00E9 \x30C4\x30FC\x30EB";

TEST(OutputFile, ReplacesAFileUnderAPathInAnyCharacters) {
    TempFolder folder(kAnyCharacters);
    folder.write(L"out.json", "old\n");
    cli::Output out = cli::Output::replacing(folder.utf8(L"out.json"));
    ASSERT_FALSE(out.failed()) << out.error();
    EXPECT_TRUE(out.write("{\"free_bytes\":1}\n"));
    ASSERT_TRUE(out.commit()) << out.error();
    EXPECT_EQ(folder.read(L"out.json"), "{\"free_bytes\":1}\n");
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"out.json"});
}

TEST(OutputFile, AFileLockedByAnotherProgramGivesTheSystemsReasonAndLeavesNoTemporary) {
    TempFolder folder(kAnyCharacters);
    folder.write(L"out.json", "old\n");
    // Opened as an editor or a backup program holds a file: shared with no one.
    const HANDLE locked = CreateFileW(folder.wide(L"out.json").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    {
        cli::Output out = cli::Output::replacing(folder.utf8(L"out.json"));
        ASSERT_FALSE(out.failed()) << out.error();
        EXPECT_TRUE(out.write("new\n"));
        EXPECT_FALSE(out.commit());
        const std::vector<std::string> reasons = {windowsErrorText(ERROR_SHARING_VIOLATION),
                                                  windowsErrorText(ERROR_ACCESS_DENIED)};
        EXPECT_NE(std::find(reasons.begin(), reasons.end(), out.error()), reasons.end())
            << out.error();
    }
    CloseHandle(locked);
    EXPECT_EQ(folder.read(L"out.json"), "old\n");
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"out.json"});
}

// The process numbers of a process that is running and of one that is not.
struct Pids {
    DWORD live = 0;
    DWORD gone = 0;
};

Pids otherProcesses() {
    Pids p;
    std::vector<DWORD> running;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snapshot, &e); more; more = Process32NextW(snapshot, &e))
        running.push_back(e.th32ProcessID);
    CloseHandle(snapshot);
    for (DWORD pid : running) {
        if (pid != 0 && pid != GetCurrentProcessId()) p.live = pid;
    }
    for (DWORD pid = 4000; pid < 400000 && p.gone == 0; pid += 4) {
        if (std::find(running.begin(), running.end(), pid) != running.end()) continue;
        const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (h == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) p.gone = pid;
        if (h != nullptr) CloseHandle(h);
    }
    return p;
}

TEST(OutputFile, TemporariesThatRunsWhichAreGoneLeftAreRemoved) {
    TempFolder folder(kAnyCharacters);
    const Pids pids = otherProcesses();
    ASSERT_NE(pids.live, 0u);
    ASSERT_NE(pids.gone, 0u);
    const auto temp = [](const std::wstring& base, DWORD pid) {
        return L"." + base + L"." + std::to_wstring(pid) + L".tmp";
    };
    const std::vector<std::wstring> kept = {
        temp(L"out.json", pids.live),    // a run still going
        temp(L"other.json", pids.gone),  // another file's
        L".out.json.12ab.tmp",           // no process number
    };
    for (const std::wstring& name : kept) folder.write(name, "x");
    folder.write(temp(L"out.json", pids.gone), "x");
    {
        cli::Output out = cli::Output::replacing(folder.utf8(L"out.json"));
        ASSERT_FALSE(out.failed()) << out.error();
        std::vector<std::wstring> during = kept;
        during.push_back(temp(L"out.json", GetCurrentProcessId()));
        std::sort(during.begin(), during.end());
        EXPECT_EQ(folder.names(), during);
    }
    std::vector<std::wstring> after = kept;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(folder.names(), after);
}

// Who a password file's owner and access list let read it. ME stands for the
// running user.
struct AccessCase {
    const char* name;
    const char* descriptor;  // SDDL
    const char* refusal;     // a part of the reason; "" when the file is fit
    cli::Guarded guarded = cli::Guarded::ReadAndChange;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

std::wstring runningUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<char> buf(512);
    DWORD size = 0;
    EXPECT_TRUE(
        GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size));
    CloseHandle(token);
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text));
    std::wstring out = text;
    LocalFree(text);
    return out;
}

class AuthFileAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AuthFileAccess, OnlyTheOwnerAdministratorsAndSystemMayReadOrChangeIt) {
    const AccessCase& c = GetParam();
    const std::wstring me = runningUserSid();
    std::wstring sddl = wideFromUtf8(c.descriptor);
    for (std::size_t at; (at = sddl.find(L"ME")) != std::wstring::npos;) sddl.replace(at, 2, me);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << c.descriptor;
    PSID self = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(me.c_str(), &self));
    const std::optional<std::string> why = cli::unsafeAccess(descriptor, self, c.guarded);
    LocalFree(self);
    LocalFree(descriptor);
    if (std::string(c.refusal).empty()) {
        EXPECT_FALSE(why.has_value()) << *why;
    } else {
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, AuthFileAccess,
    ::testing::Values(
        AccessCase{"OwnerAdministratorsAndSystem", "O:MED:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;ME)",
                   ""},
        AccessCase{"OwnedByTheAdministrators", "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)", ""},
        AccessCase{"UsersMayRead", "O:MED:P(A;;FA;;;ME)(A;;FR;;;BU)", "read or change"},
        AccessCase{"EveryoneMayWrite", "O:MED:P(A;;FA;;;ME)(A;;FW;;;WD)", "read or change"},
        AccessCase{"UsersMayChangeTheAccessList", "O:MED:P(A;;FA;;;ME)(A;;WD;;;BU)",
                   "read or change"},
        AccessCase{"GenericReadForUsers", "O:MED:P(A;;FA;;;ME)(A;;GR;;;BU)", "read or change"},
        // What only files made inside a folder inherit, a denial, and running
        // it are no read.
        AccessCase{"InheritOnly", "O:MED:P(A;;FA;;;ME)(A;OICIIO;FA;;;BU)", ""},
        AccessCase{"DeniedToEveryone", "O:MED:P(A;;FA;;;ME)(D;;FA;;;WD)", ""},
        AccessCase{"UsersMayOnlyRunIt", "O:MED:P(A;;FA;;;ME)(A;;FX;;;BU)", ""},
        AccessCase{"OwnedBySomeoneElse", "O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;ME)", "owned by"},
        // A credential map says where passwords go: others may read it, not change it.
        AccessCase{"MapUsersMayRead", "O:MED:P(A;;FA;;;ME)(A;;FR;;;BU)", "", cli::Guarded::Change},
        AccessCase{"MapUsersMayWrite", "O:MED:P(A;;FA;;;ME)(A;;FW;;;BU)", "change it",
                   cli::Guarded::Change},
        AccessCase{"MapOwnedBySomeoneElse", "O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;ME)", "owned by",
                   cli::Guarded::Change}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// No access list at all lets everyone in (an empty one lets no one).
TEST(AuthFileAccess, NoAccessListAtAllIsRefused) {
    PSID self = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(runningUserSid().c_str(), &self));
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, self, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    const std::optional<std::string> why =
        cli::unsafeAccess(&descriptor, self, cli::Guarded::ReadAndChange);
    LocalFree(self);
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("no access list"), std::string::npos) << *why;
}

TEST(Secrets, LiveInPagesOfTheirOwn) {
    drivequery::Secret a(std::string("Alice-9-pw"));
    drivequery::Secret b = a;
    EXPECT_EQ(b.reveal(), "Alice-9-pw");
    EXPECT_NE(static_cast<const void*>(a.c_str()), static_cast<const void*>(b.c_str()));
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(a.c_str(), &info, sizeof info), 0u);
    EXPECT_EQ(info.BaseAddress, static_cast<const void*>(a.c_str()));  // a page of its own
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
}

// Whether the system says the page at p is locked in memory; nullopt when it
// cannot be asked.
std::optional<bool> lockedInMemory(const void* p) {
    PSAPI_WORKING_SET_EX_INFORMATION info{};
    info.VirtualAddress = const_cast<void*>(p);
    if (!QueryWorkingSetEx(GetCurrentProcess(), &info, sizeof info)) return std::nullopt;
    return info.VirtualAttributes.Valid != 0 && info.VirtualAttributes.Locked != 0;
}

// The working set's Locked bit is what proves a lock: VirtualUnlock succeeds
// under wine on a page that was never locked.
TEST(Secrets, TheirPagesAreLockedInMemory) {
    // First, whether this system reports a lock at all: a page locked here.
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    static_cast<char*>(page)[0] = 1;
    ASSERT_TRUE(VirtualLock(page, 4096));
    const std::optional<bool> reported = lockedInMemory(page);
    VirtualUnlock(page, 4096);
    VirtualFree(page, 0, MEM_RELEASE);
    if (reported != true)
        GTEST_SKIP() << "this system does not report locked pages (wine's QueryWorkingSetEx "
                        "never sets the Locked bit), so no lock can be shown here";

    drivequery::Secret a(std::string("Alice-9-pw"));
    drivequery::Secret b = a;
    EXPECT_EQ(lockedInMemory(a.c_str()), true);
    EXPECT_EQ(lockedInMemory(b.c_str()), true);
}

// SSPI: the first token of each kind, made before anything is sent.
TEST(Sspi, GuestStartsAnNtlmExchange) {
    auto a = smb::makeGuestAuthenticator("server1");
    auto first = a->start();
    ASSERT_TRUE(first.ok()) << first.error().detail;
    const std::string token(first.value().begin(), first.value().end());
    const std::size_t at = token.find(std::string("NTLMSSP\0", 8));
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(token.size(), at + 12);
    EXPECT_EQ(token[at + 8], 1);  // NEGOTIATE_MESSAGE
    EXPECT_TRUE(a->sessionKey().empty());
}

TEST(Sspi, KerberosWithoutATicketFailsBeforeAnythingIsSent) {
    for (const char* host : {"server1.invalid", "127.0.0.1"}) {
        auto a = smb::makeKerberosAuthenticator(host);
        auto first = a->start();
        ASSERT_FALSE(first.ok()) << host;
        EXPECT_EQ(first.error().kind, smb::FailureKind::Auth) << host;
    }
}

// A server's token that is not well formed never reaches SSPI, which trusts
// its lengths: the client's own check refuses it as an invalid reply, for the
// password logon (Negotiate) and the guest logon (NTLM) alike.
TEST(Sspi, AChallengeThatIsNotWellFormedIsRefusedBeforeSspiSeesIt) {
    // An NTLMSSP CHALLENGE whose target name lies far outside the message.
    smb::Bytes challenge = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
    const std::uint8_t targetName[8] = {2, 0, 2, 0, 0xF0, 0xFF, 0, 0};
    challenge.insert(challenge.end(), targetName, targetName + 8);
    challenge.resize(48, 0);
    drivequery::Credentials c{"", "tw_alice", drivequery::Secret(std::string("pw"))};
    std::vector<std::unique_ptr<smb::Authenticator>> logons;
    logons.push_back(smb::makeNtlmAuthenticator("server1", c));
    logons.push_back(smb::makeGuestAuthenticator("server1"));
    for (auto& a : logons) {
        auto first = a->start();
        ASSERT_TRUE(first.ok()) << first.error().detail;
        auto next = a->step(challenge);
        ASSERT_FALSE(next.ok()) << smb::logonName(a->kind());
        EXPECT_EQ(next.error().kind, smb::FailureKind::Malformed)
            << smb::logonName(a->kind()) << ": " << next.error().detail;
    }
}

TEST(Sspi, AGuestOrNullAnswerToAPasswordLogonIsRefused) {
    drivequery::Credentials c{"", "tw_alice", drivequery::Secret(std::string("pw"))};
    auto a = smb::makeNtlmAuthenticator("server1", c);
    auto first = a->start();
    ASSERT_TRUE(first.ok()) << first.error().detail;
    smb::Status st = a->finish({}, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, smb::FailureKind::Auth);
}

}  // namespace
}  // namespace tarnwick
