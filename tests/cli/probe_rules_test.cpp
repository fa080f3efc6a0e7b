// The rules of tarnwick-probe that need no server: path forms, letters,
// thresholds, the option table, the formats' escaping and the authentication
// file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/auth_file.h"
#include "cli/probe_cli.h"
#include "cli/report.h"
#include "cli/targets.h"
#include "cli/thresholds.h"
#include "platform/drivequery/fake_drive_query.h"

namespace tarnwick::cli {
namespace {

namespace dq = drivequery;

struct PathCase {
    const char* given;
    const char* canonical;  // nullptr: malformed
};

class PathForms : public testing::TestWithParam<PathCase> {};

TEST_P(PathForms, BecomeOneCanonicalPathOrAreRefused) {
    const PathCase& c = GetParam();
    const auto got = canonicalPath(c.given);
    if (c.canonical == nullptr) {
        EXPECT_FALSE(got) << *got;
    } else {
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.canonical);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathForms,
    testing::Values(
        PathCase{"\\\\srv1\\C$", "\\\\srv1\\C$"}, PathCase{"\\\\srv1\\C$\\", "\\\\srv1\\C$"},
        PathCase{"//srv1/C$", "\\\\srv1\\C$"},
        PathCase{"//127.0.0.2:4450/D$", "\\\\127.0.0.2:4450\\D$"},
        PathCase{"smb://srv1/C$", "\\\\srv1\\C$"}, PathCase{"SMB://srv1/C$/", "\\\\srv1\\C$"},
        PathCase{"smb://srv1:4450/C%24", "\\\\srv1:4450\\C$"},
        PathCase{"smb://[::1]:4450/E$", "\\\\[::1]:4450\\E$"},
        PathCase{"\\\\srv1:4450\\C$", "\\\\srv1:4450\\C$"},
        PathCase{"\\\\[fe80::1]\\C$", "\\\\[fe80::1]\\C$"},
        PathCase{"\\\\[::1]:445\\C$", "\\\\[::1]:445\\C$"}, PathCase{"\\\\::1\\C$", "\\\\::1\\C$"},
        PathCase{"srv1\\C$", nullptr}, PathCase{"\\\\srv1", nullptr},
        PathCase{"\\\\srv1\\", nullptr}, PathCase{"\\\\srv1\\C$\\Windows", nullptr},
        PathCase{"//srv1/C$/Windows", nullptr}, PathCase{"\\\\srv1:0\\C$", nullptr},
        PathCase{"\\\\srv1:99999\\C$", nullptr}, PathCase{"\\\\[::1\\C$", nullptr},
        PathCase{"\\\\bad host\\C$", nullptr}, PathCase{"smb://srv1", nullptr},
        PathCase{"smb://alice@srv1/C$", nullptr}, PathCase{"smb://alice:pw@srv1/C$", nullptr},
        PathCase{"smb://srv1/C%2", nullptr}, PathCase{"smb://srv1/C%2F", nullptr},
        PathCase{"ftp://srv1/C$", nullptr}, PathCase{"srv1:445", nullptr}, PathCase{"", nullptr},
        // Dotted forms that are no address and no host name never go to a resolver.
        PathCase{"\\\\fs1.corp.example\\C$", "\\\\fs1.corp.example\\C$"},
        PathCase{"\\\\srv_1\\C$", "\\\\srv_1\\C$"},
        PathCase{"\\\\fs1.example.\\C$", "\\\\fs1.example.\\C$"},
        PathCase{"\\\\1.2.3.4.5\\C$", nullptr}, PathCase{"\\\\127.1\\C$", nullptr},
        PathCase{"\\\\0x7f.0.0.1\\C$", nullptr}, PathCase{"\\\\10.0.0.0x1\\C$", nullptr},
        PathCase{"\\\\fs1..example\\C$", nullptr}, PathCase{"\\\\.fs1\\C$", nullptr},
        PathCase{"\\\\1.2.3.4.5:4450\\C$", nullptr}));

TEST(Plan, PathsOfOneServerShareAJobAndKeepTheirOrder) {
    std::string error;
    auto plan =
        planPaths({"\\\\a\\C$", "//b/C$", "\\\\a\\D$", "\\\\a:445\\E$", "\\\\a:4450\\C$"}, error);
    ASSERT_TRUE(plan) << error;
    ASSERT_EQ(plan->targets.size(), 5u);
    ASSERT_EQ(plan->groups.size(), 3u);
    EXPECT_EQ(plan->groups[0].targets, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(plan->groups[1].targets, (std::vector<std::size_t>{1}));
    EXPECT_EQ(plan->groups[2].targets, (std::vector<std::size_t>{4}));
    EXPECT_EQ(plan->targets[1].path, "\\\\b\\C$");

    EXPECT_FALSE(planPaths({"\\\\a\\C$", "not-a-path"}, error));
    EXPECT_NE(error.find("not-a-path"), std::string::npos);
}

TEST(Plan, ListServersGetTheirLettersAndBlankLinesNameNoServer) {
    const Plan plan = planList({{"one", "10.0.0.1"}, {"", ""}, {"two", "srv2:4450"}}, {0, 3});
    ASSERT_EQ(plan.groups.size(), 2u);
    ASSERT_EQ(plan.targets.size(), 4u);
    EXPECT_EQ(plan.targets[0].path, "\\\\10.0.0.1\\C$");
    EXPECT_EQ(plan.targets[1].path, "\\\\10.0.0.1\\F$");
    EXPECT_EQ(plan.targets[3].path, "\\\\srv2:4450\\F$");
    EXPECT_EQ(plan.targets[3].server, "two");
    EXPECT_EQ(plan.groups[1].host, "srv2:4450");
}

TEST(Plan, ADottedListAddressThatIsNoAddressMakesNoPath) {
    const Plan plan = planList({{"bad", "1.2.3.4.5"}, {"good", "10.0.0.1"}}, {0});
    ASSERT_EQ(plan.targets.size(), 2u);
    EXPECT_FALSE(plan.targets[0].share);
    EXPECT_TRUE(plan.targets[1].share);
    EXPECT_TRUE(plan.targets[1].fromLetters);
    EXPECT_EQ(plan.targets[1].group, 1u);
}

TEST(Plan, HostsGetTheirLettersAndAMalformedHostIsNamed) {
    std::string error;
    auto plan = planHosts({"fs1", "fs2:4450"}, {0, 23}, error);
    ASSERT_TRUE(plan) << error;
    ASSERT_EQ(plan->targets.size(), 4u);
    EXPECT_EQ(plan->targets[1].path, "\\\\fs1\\Z$");
    EXPECT_EQ(plan->targets[2].path, "\\\\fs2:4450\\C$");
    EXPECT_TRUE(plan->targets[2].server.empty());
    EXPECT_FALSE(planHosts({"fs1", "1.2.3.4.5"}, {0}, error));
    EXPECT_EQ(error, "malformed host 1.2.3.4.5");
    EXPECT_FALSE(planHosts({"fs1\\C$"}, {0}, error));
}

// Byte counts past 2^53 have no exact double; they reach the row whole.
TEST(Rows, ByteCountsArriveWhole) {
    const std::uint64_t free = (std::uint64_t{1} << 53) + 1;
    const std::uint64_t total = (std::uint64_t{1} << 60) + 3;
    Target target;
    target.path = "\\\\srv\\C$";
    const Row row =
        makeRow(target, drivequery::FakeDrive(free, total, "NTFS", "SYS", "\\\\srv\\C$"));
    ASSERT_FALSE(row.error);
    EXPECT_EQ(row.freeBytes, free);
    EXPECT_EQ(row.totalBytes, total);
}

// Two servers of a list, letters C to E: "dead" refuses every connection,
// "live" answers C:, has no D$ and an empty drive in E:. Each server's rows
// go through serverRows as the tool writes them.
class ServerRows : public testing::Test {
  protected:
    void SetUp() override {
        plan = planList({{"dead", "10.0.0.9"}, {"live", "10.0.0.1"}}, {0, 1, 2});
        const dq::Result<dq::DriveInfo> answers[] = {
            dq::makeError(dq::kPathNotFound, "", dq::Cause::Refused),
            dq::makeError(dq::kPathNotFound, "", dq::Cause::Refused),
            dq::makeError(dq::kPathNotFound, "", dq::Cause::Refused),
            dq::FakeDrive(25 * kGB, 100 * kGB, "NTFS", "SYS", "\\\\10.0.0.1\\C$"),
            dq::makeError(dq::kPathNotFound, "", dq::Cause::NoSuchShare),
            dq::makeError(dq::kDiskNotReady),
        };
        for (std::size_t g = 0; g < 2; ++g) {
            std::vector<Row> one;
            for (std::size_t t = g * 3; t < g * 3 + 3; ++t) {
                one.push_back(makeRow(plan.targets[t], answers[t]));
                one.back().seconds = 0.25;
            }
            for (Row& r : serverRows(std::move(one))) rows.push_back(std::move(r));
        }
    }
    std::string written(Format format, const Thresholds& t = Thresholds{}) const {
        std::ostringstream out;
        auto w = makeWriter(format, out, t);
        w->begin();
        for (const Row& r : rows) w->row(r);
        w->end();
        status = w->status();
        return out.str();
    }
    static constexpr std::uint64_t kGB = 1073741824;
    Plan plan;
    std::vector<Row> rows;
    mutable std::optional<int> status;
};

TEST_F(ServerRows, ADeadServerIsOneRowThatSaysWhyAndAnAbsentLetterIsLeftOut) {
    ASSERT_EQ(rows.size(), 4u);  // dead as one, then live's C:, D: (absent) and E:
    EXPECT_TRUE(rows[0].wholeServer);
    EXPECT_EQ(rows[0].seconds, 0.75);
    EXPECT_TRUE(rows[2].absent);
    EXPECT_EQ(written(Format::Tsv),
              "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError\n"
              "\\\\10.0.0.9\t\t\t\t\t\t76 Path not found (connection refused)\n"
              "\\\\10.0.0.1\\C$\t26843545600\t107374182400\tNTFS\tSYS\t\\\\10.0.0.1\\C$\t\n"
              "\\\\10.0.0.1\\E$\t\t\t\t\t\t71 Disk not ready\n");
    const std::string csv = written(Format::Csv);
    const std::size_t second = csv.find("\r\n") + 2;
    EXPECT_EQ(csv.substr(second, csv.find("\r\n", second) + 2 - second),
              "\\\\10.0.0.9,dead,10.0.0.9,,,,,,,76,Path not found (connection refused)\r\n");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    const std::string json = written(Format::Json);
    EXPECT_EQ(
        json.substr(0, json.find('\n')),
        "{\"path\":\"\\\\\\\\10.0.0.9\",\"server\":\"dead\",\"host\":\"10.0.0.9\",\"letter\":null,"
        "\"free_bytes\":null,\"total_bytes\":null,\"file_system\":null,\"volume_label\":null,"
        "\"share_name\":null,\"error_number\":76,\"error\":\"Path not found (connection "
        "refused)\"}");
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 3);
}

TEST_F(ServerRows, TheNagiosStatusNamesTheDeadServerOnceAndItIsCritical) {
    Thresholds t;
    t.warning = parseThreshold("30%");
    rows[1].state = t.judge(rows[1].freeBytes, rows[1].totalBytes, rows[1].fileSystem);
    EXPECT_EQ(written(Format::Nagios, t),
              "TARNWICK CRITICAL - dead 76 Path not found (connection refused), live C: 25.0% free "
              "(25600MB of 102400MB) | 'live C:'=80530636800B;75161927680;;0;107374182400\n"
              "CRITICAL dead 76 Path not found (connection refused)\n"
              "WARNING live C: 25.0% free (25600MB of 102400MB)\n"
              "OK live E: 71 Disk not ready\n");
    EXPECT_EQ(status, 2);
    t.failures.unreachable = State::Warning;
    const std::string warned = written(Format::Nagios, t);
    EXPECT_EQ(warned.rfind("TARNWICK WARNING - ", 0), 0u) << warned;
    EXPECT_NE(warned.find("WARNING dead 76 Path not found (connection refused)\n"),
              std::string::npos)
        << warned;
    EXPECT_EQ(status, 1);
}

TEST_F(ServerRows, PrometheusHasOneSuccessSeriesAServerAndTheReasonOfAFailedOne) {
    const std::string text = written(Format::Prometheus);
    std::vector<std::string> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line[0] != '#') samples.push_back(line);
    const std::string dead = "server=\"dead\",address=\"10.0.0.9\"";
    const std::string live = "server=\"live\",address=\"10.0.0.1\"";
    EXPECT_EQ(samples,
              (std::vector<std::string>{
                  "tarnwick_logical_disk_free_bytes{" + live +
                      ",volume=\"C:\",fstype=\"NTFS\"} 26843545600",
                  "tarnwick_logical_disk_size_bytes{" + live +
                      ",volume=\"C:\",fstype=\"NTFS\"} 107374182400",
                  "tarnwick_logical_disk_info{" + live +
                      ",volume=\"C:\",fstype=\"NTFS\",filesystem=\"NTFS\",volume_name=\"SYS\"} 1",
                  "tarnwick_logical_disk_success{" + live + ",volume=\"C:\"} 1",
                  "tarnwick_logical_disk_success{" + live + ",volume=\"E:\"} 0",
                  "tarnwick_probe_success{" + dead + "} 0",
                  "tarnwick_probe_success{" + live + "} 1",
                  "tarnwick_probe_error_info{" + dead +
                      ",reason=\"refused\",error=\"76 Path not found (connection refused)\"} 1",
                  "tarnwick_probe_duration_seconds{" + dead + "} 0.750000",
                  "tarnwick_probe_duration_seconds{" + live + "} 0.750000",
              }));
}

TEST(ServerRowsRule, OnlyAServerThatFailedAsAWholeAndAlikeIsOneRow) {
    const Plan plan = planList({{"s", "10.0.0.1"}}, {0, 1});
    const auto rowsOf = [&](const dq::ErrorReport& c, const dq::ErrorReport& d) {
        return serverRows({makeRow(plan.targets[0], c), makeRow(plan.targets[1], d)});
    };
    const dq::ErrorReport denied = dq::makeError(dq::kPermissionDenied, "", dq::Cause::Denied);
    const dq::ErrorReport timeout = dq::noReplyInTime();
    const dq::ErrorReport noShare = dq::makeError(dq::kPathNotFound, "", dq::Cause::NoSuchShare);
    EXPECT_EQ(rowsOf(denied, denied).size(), 1u);
    EXPECT_EQ(rowsOf(denied, noShare).size(), 2u);  // the server row, and the absent letter
    EXPECT_TRUE(rowsOf(denied, noShare)[0].wholeServer);
    EXPECT_FALSE(rowsOf(denied, timeout)[0].wholeServer);   // failed, but not alike
    EXPECT_FALSE(rowsOf(noShare, noShare)[0].wholeServer);  // it answered: no such shares
    // Given paths are each a row of their own.
    std::string error;
    const Plan given = *planPaths({"\\\\10.0.0.1\\C$", "\\\\10.0.0.1\\D$"}, error);
    EXPECT_EQ(
        serverRows({makeRow(given.targets[0], denied), makeRow(given.targets[1], denied)}).size(),
        2u);
}

TEST(Letters, Forms) {
    EXPECT_EQ(parseLetters("C-G"), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(parseLetters("CDEFG"), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(parseLetters("c-z")->size(), 24u);
    EXPECT_EQ(parseLetters("Z,C-D,d"), (std::vector<int>{0, 1, 23}));
    for (const char* bad : {"", "A", "B-D", "C-", "G-C", "C D", "1", ","}) {
        EXPECT_FALSE(parseLetters(bad)) << bad;
    }
}

struct JudgeCase {
    const char* warning;
    const char* critical;
    std::uint64_t freeBytes;
    std::uint64_t totalBytes;
    const char* fileSystem;
    State want;
};

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, StateOfADrive) {
    const JudgeCase& c = GetParam();
    Thresholds t;
    if (c.warning != nullptr) t.warning = parseThreshold(c.warning);
    if (c.critical != nullptr) t.critical = parseThreshold(c.critical);
    t.ignoreFs = {"CDFS", "FAT"};
    EXPECT_EQ(t.judge(c.freeBytes, c.totalBytes, c.fileSystem), c.want);
}

constexpr std::uint64_t kMB = 1048576;

INSTANTIATE_TEST_SUITE_P(
    Table, Judge,
    testing::Values(
        // Percentages as the table rounds them, compared strictly.
        JudgeCase{"15%", "5%", 75 * kMB, 1000 * kMB, "NTFS", State::Warning},
        JudgeCase{"15%", "5%", 150 * kMB, 1000 * kMB, "NTFS", State::Ok},        // exactly 15.0
        JudgeCase{"15%", "5%", 1499 * kMB / 10, 1000 * kMB, "NTFS", State::Ok},  // 14.99 shows 15.0
        JudgeCase{"7.5%", nullptr, 745, 10000, "NTFS", State::Ok},               // 7.45 shows 7.5
        JudgeCase{"15%", "5%", 49 * kMB, 1000 * kMB, "NTFS", State::Critical},
        // Megabytes, whole ones rounded down.
        JudgeCase{"500MB", "100MB", 499 * kMB, 100000 * kMB, "NTFS", State::Warning},
        JudgeCase{"500MB", "100MB", 500 * kMB, 100000 * kMB, "NTFS", State::Ok},
        JudgeCase{"500MB", "100MB", 100 * kMB - 1, 100000 * kMB, "NTFS", State::Critical},
        JudgeCase{"2GB", nullptr, 2047 * kMB, 100000 * kMB, "ReFS", State::Warning},
        // Mixed units; critical wins over warning.
        JudgeCase{"50%", "100MB", 10 * kMB, 1000 * kMB, "NTFS", State::Critical},
        JudgeCase{nullptr, "5%", 40 * kMB, 1000 * kMB, "NTFS", State::Critical},
        // Ignored file systems, whatever their case, are never below.
        JudgeCase{"15%", "5%", 0, 1000 * kMB, "CDFS", State::Ok},
        JudgeCase{"15%", "5%", 0, 1000 * kMB, "fat", State::Ok},
        JudgeCase{"15%", "5%", 0, 1000 * kMB, "FAT32", State::Critical}));

// The state of a path that failed, by kind, with the defaults and with every
// kind set otherwise.
struct FailureCase {
    dq::ErrorReport error;
    State byDefault;
    State whenSet;  // --state-unreachable WARNING --state-refused OK --state-timeout UNKNOWN
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.error.text(); }

class FailureState : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureState, OfAPathThatFailed) {
    const FailureCase& c = GetParam();
    Thresholds t;
    EXPECT_EQ(t.judge(c.error), c.byDefault) << c.error.text();
    t.failures = FailureStates{State::Warning, State::Ok, State::Unknown};
    EXPECT_EQ(t.judge(c.error), c.whenSet) << c.error.text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureState,
    testing::Values(
        FailureCase{dq::makeError(dq::kPathNotFound, "", dq::Cause::Refused), State::Critical,
                    State::Warning},
        FailureCase{dq::makeError(dq::kPathNotFound, "", dq::Cause::NoRoute), State::Critical,
                    State::Warning},
        FailureCase{dq::makeError(dq::kPathNotFound, "", dq::Cause::NoSuchName), State::Critical,
                    State::Warning},
        FailureCase{dq::makeError(dq::kPathNotFound, "", dq::Cause::Unreachable), State::Critical,
                    State::Warning},
        FailureCase{dq::makeError(dq::kPermissionDenied, "", dq::Cause::Denied), State::Critical,
                    State::Ok},
        FailureCase{dq::noReplyInTime(), State::Critical, State::Unknown},
        FailureCase{dq::makeError(dq::kPathNotFound, "", dq::Cause::NoAnswer), State::Critical,
                    State::Unknown},
        // A path asked for that the server does not have, a failing status: not read.
        FailureCase{dq::makeError(dq::kPathNotFound, "", dq::Cause::NoSuchShare), State::Critical,
                    State::Critical},
        FailureCase{dq::makeError(dq::kPathFileAccessError, "STATUS_IO_DEVICE_ERROR"),
                    State::Critical, State::Critical},
        // An empty removable drive has nothing to judge.
        FailureCase{dq::makeError(dq::kDiskNotReady), State::Ok, State::Ok},
        // The tool's own failures.
        FailureCase{dq::makeError(dq::kPathFileAccessError, "cancelled", dq::Cause::Local),
                    State::Unknown, State::Unknown},
        FailureCase{dq::makeError(dq::kCantCreateObject), State::Unknown, State::Unknown}));

TEST(Options, StatesPerKindOfFailure) {
    auto p = parseArgs({"-H", "fs1", "--state-unreachable", "warning", "--state-refused=OK",
                        "--state-timeout", "3"});
    ASSERT_TRUE(p.args) << p.error;
    EXPECT_EQ(p.args->thresholds.failures.unreachable, State::Warning);
    EXPECT_EQ(p.args->thresholds.failures.refused, State::Ok);
    EXPECT_EQ(p.args->thresholds.failures.timeout, State::Unknown);
    auto d = parseArgs({"-H", "fs1", "--state-refused", ""});
    ASSERT_TRUE(d.args) << d.error;
    EXPECT_EQ(d.args->thresholds.failures.refused, State::Critical);
    // Bounds in different units cannot be ordered for every drive; equal ones may stand.
    EXPECT_TRUE(parseArgs({"-H", "fs1", "-w", "10%", "-c", "1GB"}).args);
    EXPECT_TRUE(parseArgs({"-H", "fs1", "-w", "10%", "-c", "10%"}).args);
    EXPECT_EQ(parseArgs({"-H", "fs1", "-w", "10%", "-c", "20%"}).error,
              "-w 10% is below -c 20%: a drive goes WARNING when its free space falls below -w "
              "and CRITICAL below -c, so -w must be the larger (for example -w 20% -c 10%)");
}

TEST(Thresholds, PercentagesAsTheTableShowsThem) {
    EXPECT_EQ(percentFree(745, 10000), 7.5);
    EXPECT_EQ(percentFree(744, 10000), 7.4);
    EXPECT_EQ(percentFree(1, 3), 33.3);
    EXPECT_EQ(percentFree(5, 10000), 0.1);
    EXPECT_EQ(percentFree(4, 10000), 0.0);
    EXPECT_EQ(percentFree(10, 10), 100.0);
    EXPECT_EQ(percentFree(0, 0), 0.0);
}

TEST(Thresholds, Forms) {
    EXPECT_EQ(parseThreshold("15%")->value, 15);
    EXPECT_EQ(parseThreshold("7.5%")->value, 7.5);
    EXPECT_EQ(parseThreshold("500mb")->unit, Threshold::Unit::Megabytes);
    EXPECT_EQ(parseThreshold("1TB")->value, 1048576);
    for (const char* bad : {"", "15", "%", "MB", "101%", "-5%", "1.2.3%", "15 %", "5KB", "x%"}) {
        EXPECT_FALSE(parseThreshold(bad)) << bad;
    }
}

TEST(Options, AcceptedCommandLines) {
    auto u = parseArgs(
        {"--user", "TW\\alice", "--password-stdin", "--verbose", "\\\\a\\C$", "\\\\b:4450\\D$"});
    ASSERT_TRUE(u.args);
    EXPECT_EQ(*u.args->user, "TW\\alice");
    EXPECT_TRUE(u.args->passwordStdin);
    EXPECT_TRUE(u.args->verbose);
    EXPECT_EQ(u.args->paths, (std::vector<std::string>{"\\\\a\\C$", "\\\\b:4450\\D$"}));
    auto q = parseArgs({"--user=bob@TW.TEST", "--", "--odd-path"});
    ASSERT_TRUE(q.args);
    EXPECT_EQ(*q.args->user, "bob@TW.TEST");
    EXPECT_EQ(q.args->paths, std::vector<std::string>{"--odd-path"});
    EXPECT_TRUE(parseArgs({"--help"}).help);

    auto p = parseArgs({"--list", "servers.txt", "--letters=C-E", "--jobs", "8", "--format",
                        "nagios", "--warning", "15%", "--critical=100MB", "--ignore-fs", "CDFS,FAT",
                        "--timeout", "2.5", "--kerberos", "no", "--output", "m"});
    ASSERT_TRUE(p.args) << p.error;
    EXPECT_EQ(*p.args->list, "servers.txt");
    EXPECT_EQ(p.args->letters, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.args->jobs, 8);
    EXPECT_EQ(p.args->format, Format::Nagios);
    EXPECT_EQ(p.args->thresholds.critical->unit, Threshold::Unit::Megabytes);
    EXPECT_EQ(p.args->thresholds.ignoreFs, (std::vector<std::string>{"CDFS", "FAT"}));
    // The first --ignore-fs replaces the default; "none" judges every file system.
    EXPECT_EQ(parseArgs({"-H", "h", "--ignore-fs", "FAT"}).args->thresholds.ignoreFs,
              std::vector<std::string>{"FAT"});
    EXPECT_EQ(parseArgs({"-H", "h", "--ignore-fs", "FAT", "--ignore-fs", "UDF"})
                  .args->thresholds.ignoreFs,
              (std::vector<std::string>{"FAT", "UDF"}));
    EXPECT_TRUE(parseArgs({"-H", "h", "--ignore-fs", "none"}).args->thresholds.ignoreFs.empty());
    EXPECT_EQ(*p.args->timeoutSeconds, 2.5);
    EXPECT_EQ(p.args->kerberos, KerberosMode::No);
    EXPECT_EQ(*p.args->output, "m");

    auto d = parseArgs({"--list", "servers.txt"});
    ASSERT_TRUE(d.args);
    // Every letter, for a list as for one host.
    EXPECT_EQ(d.args->letters, *parseLetters("C-Z"));
    EXPECT_EQ(d.args->letters.size(), 24u);
    EXPECT_EQ(d.args->jobs, kDefaultJobs);
    EXPECT_EQ(d.args->format, Format::Tsv);
    EXPECT_TRUE(parseArgs({"--version"}).version);
}

TEST(Options, TheMonitoringPluginsShortForms) {
    auto p = parseArgs({"-H", "fs1", "-H", "fs2:4450", "-w", "15%", "-c", "5%", "-t", "30", "-v",
                        "-U", "TW\\nagios", "-A", "auth", "--use-kerberos=off"});
    ASSERT_TRUE(p.args) << p.error;
    EXPECT_EQ(p.args->hosts, (std::vector<std::string>{"fs1", "fs2:4450"}));
    EXPECT_EQ(p.args->letters.size(), 24u);  // C to Z for a host
    EXPECT_EQ(p.args->thresholds.warning->value, 15);
    EXPECT_EQ(p.args->thresholds.critical->value, 5);
    EXPECT_EQ(*p.args->timeoutSeconds, 30);
    EXPECT_TRUE(p.args->verbose);
    EXPECT_EQ(*p.args->user, "TW\\nagios");
    EXPECT_EQ(*p.args->authenticationFile, "auth");
    EXPECT_EQ(p.args->kerberos, KerberosMode::No);
    EXPECT_EQ(parseArgs({"-H", "fs1", "--letters", "C-D"}).args->letters, (std::vector<int>{0, 1}));
    EXPECT_EQ(parseArgs({"--use-kerberos", "required", "-H", "a"}).args->kerberos,
              KerberosMode::Yes);
    EXPECT_EQ(parseArgs({"--use-kerberos", "desired", "-H", "a"}).args->kerberos,
              KerberosMode::Auto);
    EXPECT_TRUE(parseArgs({"-V"}).version);
    EXPECT_TRUE(parseArgs({"-h"}).help);
    // Options after the paths count too.
    auto q = parseArgs({"\\\\a\\C$", "--format", "json"});
    ASSERT_TRUE(q.args) << q.error;
    EXPECT_EQ(q.args->format, Format::Json);
}

TEST(Options, AnEmptyValueIsTheOptionLeftOut) {
    // As an unset custom variable of a monitor's command definition gives them.
    auto p = parseArgs({"-H", "fs1",        "-H", "",          "--ignore-fs",
                        "",   "-w",         "",   "-c",        "",
                        "-t", "",           "-U", "",          "-A",
                        "",   "--letters",  "",   "--format=", "--output",
                        "",   "--kerberos", "",   "--jobs",    ""});
    ASSERT_TRUE(p.args) << p.error;
    EXPECT_EQ(p.args->hosts, std::vector<std::string>{"fs1"});
    EXPECT_EQ(p.args->thresholds.ignoreFs, std::vector<std::string>{"CDFS"});  // the default
    EXPECT_FALSE(p.args->thresholds.any());
    EXPECT_FALSE(p.args->timeoutSeconds);
    EXPECT_FALSE(p.args->user);
    EXPECT_FALSE(p.args->authenticationFile);
    EXPECT_EQ(p.args->letters.size(), 24u);
    EXPECT_EQ(p.args->format, Format::Tsv);
    EXPECT_FALSE(p.args->output);
    EXPECT_EQ(p.args->jobs, kDefaultJobs);
}

TEST(Options, NumbersAreDecimalAndInRange) {
    struct Case {
        std::vector<std::string> argv;
        bool accepted;
    };
    const Case cases[] = {
        {{"--jobs", "16"}, true},   {{"--jobs", "0x10"}, false}, {{"--jobs", "1e1"}, false},
        {{"--jobs", "+5"}, false},  {{"--jobs", " 5"}, false},   {{"--jobs", "-1"}, false},
        {{"--jobs", "1024"}, true}, {{"--jobs", "1025"}, false}, {{"-t", "2.5"}, true},
        {{"-t", "0.1"}, true},      {{"-t", "1e-9"}, false},     {{"-t", "0.01"}, false},
        {{"-t", "0x1p3"}, false},   {{"-t", "3600"}, true},      {{"-t", "3601"}, false},
        {{"-t", "5."}, false},      {{"-t", ".5"}, false},       {{"-t", "inf"}, false},
        {{"--timeout=nan"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.argv;
        argv.push_back("\\\\a\\C$");
        auto p = parseArgs(argv);
        EXPECT_EQ(p.args.has_value(), c.accepted)
            << c.argv[0] << " " << c.argv.back() << " " << p.error;
    }
}

TEST(Options, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--verbose"},
        {"--user"},
        {"--user="},
        {"-U", "alice%secret", "\\\\a\\C$"},
        {"--password-stdin", "\\\\a\\C$"},
        {"--password", "secret", "\\\\a\\C$"},
        {"--password=secret", "\\\\a\\C$"},
        {"-x", "\\\\a\\C$"},
        {"--list", "l", "\\\\a\\C$"},
        {"--letters", "C-G", "\\\\a\\C$"},
        {"--list", "l", "--letters", "A-B"},
        {"--jobs", "0", "\\\\a\\C$"},
        {"--jobs", "2.5", "\\\\a\\C$"},
        {"--jobs", "100000", "\\\\a\\C$"},
        {"--format", "xml", "\\\\a\\C$"},
        {"--timeout", "0", "\\\\a\\C$"},
        {"--timeout", "soon", "\\\\a\\C$"},
        {"--kerberos", "maybe", "\\\\a\\C$"},
        {"--warning", "15", "\\\\a\\C$"},
        {"--critical", "lots", "\\\\a\\C$"},
        {"--authentication-file", "f", "--user", "u", "--password-stdin", "\\\\a\\C$"},
        {"--list"},
        {"-H", "fs1", "\\\\a\\C$"},
        {"-H", "fs1", "--list", "l"},
        {"--use-kerberos", "yes", "-H", "fs1"},
        {"-t"},
        {"-q", "-H", "fs1"},
        {"--no-such-option", "-H", "fs1"},
        {"--state-unreachable", "bad", "-H", "fs1"},
        {"--state-timeout", "4", "-H", "fs1"},
        // A warning bound below the critical one: WARNING could never be seen.
        {"-w", "10%", "-c", "20%", "-H", "fs1"},
        {"-w", "100MB", "-c", "1GB", "-H", "fs1"},
        {"--listen", "9", "--list", "l", "--state-refused", "ok"},
    };
    for (const auto& argv : cases) {
        auto p = parseArgs(argv);
        const std::string shown =
            argv.empty() ? "(none)" : argv[0] + " " + (argv.size() > 1 ? argv[1] : "");
        EXPECT_FALSE(p.args) << shown;
        EXPECT_FALSE(p.help) << shown;
        EXPECT_FALSE(p.error.empty()) << shown;
        EXPECT_EQ(p.error.find("secret"), std::string::npos) << p.error;
    }
    EXPECT_TRUE(parseArgs({"--format", "nagios", "--jobs", "0", "\\\\a\\C$"}).nagios);
}

TEST(Escaping, EachFormatKeepsItsFieldsApart) {
    EXPECT_EQ(csvField("plain"), "plain");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(jsonString("\xFF"), "\"\xEF\xBF\xBD\"");  // never invalid UTF-8
    EXPECT_EQ(promLabelValue("C:\\ \"x\"\n"), "C:\\\\ \\\"x\\\"\\n");
    EXPECT_EQ(nagiosLabel("it's a=b|c"), "'it''s a_b/c'");
}

// A volume label with a terminal's title, clear-screen, colour and C1
// controls: no format writes any of them raw.
TEST(Escaping, NoControlReachesTheTerminalInAnyFormat) {
    const std::string hostile =
        "\x1b]0;owned\x07\x1b[2J\x7f\xc2\x9b"
        "31m\xc2\x85\r\n\t";
    EXPECT_EQ(csvField(hostile), "?]0;owned??[2J??31m????");
    EXPECT_EQ(csvField("two\r\nlines"), "two??lines");
    EXPECT_EQ(jsonString(hostile),
              "\"\\u001b]0;owned\\u0007\\u001b[2J\\u007f\\u009b31m\\u0085\\r\\n\\t\"");
    EXPECT_EQ(jsonString("a\xe2\x80\xa8"
                         "b\xe2\x80\xa9"),
              "\"a\\u2028b\\u2029\"");
    EXPECT_EQ(promLabelValue(hostile), "?]0;owned??[2J??31m??\\n?");
    EXPECT_EQ(nagiosLabel(hostile),
              "'?]0;owned??[2J??31m???"
              "?'");
    for (const std::string& text : {csvField(hostile), jsonString(hostile), promLabelValue(hostile),
                                    nagiosLabel(hostile), field(hostile)}) {
        for (const CodePoint& c : codePoints(text)) EXPECT_FALSE(isControl(c.value)) << text;
    }
}

// ---- The Nagios status line: the worst items first, a server that failed
// alike on every path named once, each server's error once, five items and
// a count of the rest.

struct StatusCase {
    std::vector<std::pair<const char*, dq::ErrorReport>> paths;  // given paths
    std::string statusLine;
};

class NagiosStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(NagiosStatus, NamesEachFailureOnce) {
    std::vector<std::string> given;
    for (const auto& p : GetParam().paths) given.emplace_back(p.first);
    std::string error;
    const Plan plan = planPaths(given, error).value();
    std::ostringstream out;
    auto writer = makeWriter(Format::Nagios, out, Thresholds{});
    for (std::size_t t = 0; t < plan.targets.size(); ++t)
        writer->row(makeRow(plan.targets[t], GetParam().paths[t].second));
    writer->end();
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), GetParam().statusLine);
}

const dq::ErrorReport kDenied = dq::makeError(dq::kPermissionDenied, "", dq::Cause::Denied);
const dq::ErrorReport kRefused = dq::makeError(dq::kPathNotFound, "", dq::Cause::Refused);
const dq::ErrorReport kNoReply = dq::noReplyInTime();

INSTANTIATE_TEST_SUITE_P(
    Table, NagiosStatus,
    testing::Values(
        // Alike on every path: the server once, without its drives.
        StatusCase{{{"\\\\a\\C$", kDenied}, {"\\\\a\\D$", kDenied}},
                   "TARNWICK CRITICAL - a 70 Permission denied"},
        // Not alike: each drive with its own error.
        StatusCase{{{"\\\\a\\C$", kDenied}, {"\\\\a\\D$", kNoReply}},
                   "TARNWICK CRITICAL - a C: 70 Permission denied, a D: 75 Path/File access "
                   "error (no reply in time)"},
        // Not alike, and one error twice: it is named at its first drive only.
        StatusCase{{{"\\\\a\\C$", kDenied},
                    {"\\\\b\\C$", kRefused},
                    {"\\\\a\\D$", kDenied},
                    {"\\\\a\\E$", kNoReply}},
                   "TARNWICK CRITICAL - a C: 70 Permission denied, b 76 Path not found "
                   "(connection refused), a E: 75 Path/File access error (no reply in time)"},
        // Beyond five items the rest are counted: f's two drives and g.
        StatusCase{{{"\\\\a\\C$", kRefused},
                    {"\\\\b\\C$", kRefused},
                    {"\\\\c\\C$", kRefused},
                    {"\\\\d\\C$", kRefused},
                    {"\\\\e\\C$", kRefused},
                    {"\\\\f\\C$", kRefused},
                    {"\\\\g\\C$", kRefused},
                    {"\\\\f\\D$", kDenied}},
                   "TARNWICK CRITICAL - a 76 Path not found (connection refused), b 76 Path not "
                   "found (connection refused), c 76 Path not found (connection refused), d 76 "
                   "Path not found (connection refused), e 76 Path not found (connection "
                   "refused) and 3 more"}));

// ---- Nagios performance data as check_disk writes it: used bytes, plain thresholds.

struct PerfCase {
    const char* warning;
    const char* critical;
    std::vector<std::string> ignoreFs;
    std::vector<const char*> servers;  // one drive C: each, 1000 MB with 100 MB free
    std::string firstPerf;
};

class NagiosPerf : public testing::TestWithParam<PerfCase> {};

TEST_P(NagiosPerf, UsedBytesWithPlainThresholds) {
    const PerfCase& c = GetParam();
    Thresholds t;
    if (c.warning != nullptr) t.warning = parseThreshold(c.warning);
    if (c.critical != nullptr) t.critical = parseThreshold(c.critical);
    t.ignoreFs = c.ignoreFs;
    std::vector<Target> targets;
    for (const char* s : c.servers) {
        Target target;
        target.server = s;
        target.path = std::string("\\\\h\\C$");
        target.share = smb::parseSharePath(target.path).value();
        targets.push_back(target);
    }
    std::ostringstream out;
    auto writer = makeWriter(Format::Nagios, out, t);
    for (const Target& target : targets) {
        Row r;
        r.target = &target;
        r.freeBytes = 100 * kMB;
        r.totalBytes = 1000 * kMB;
        r.fileSystem = "NTFS";
        r.state = t.judge(r.freeBytes, r.totalBytes, r.fileSystem);
        writer->row(r);
    }
    writer->end();
    const std::string first = out.str().substr(0, out.str().find('\n'));
    const std::string perf = first.substr(first.find(" | ") + 3);
    EXPECT_EQ(perf.substr(0, perf.find(" '")), c.firstPerf) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NagiosPerf,
    testing::Values(
        // No thresholds: empty fields, the used bytes and the size.
        PerfCase{nullptr, nullptr, {}, {"fs1"}, "'C:'=943718400B;;;0;1048576000"},
        // 15 % and 5 % of 1000 MB free: past 850 MB and 950 MB used.
        PerfCase{"15%", "5%", {}, {"fs1"}, "'C:'=943718400B;891289600;996147200;0;1048576000"},
        // Megabytes: 200 MB and 50 MB free.
        PerfCase{"200MB", "50MB", {}, {"fs1"}, "'C:'=943718400B;838860800;996147200;0;1048576000"},
        // A threshold beyond the drive's size: past 0 used.
        PerfCase{"2GB", nullptr, {}, {"fs1"}, "'C:'=943718400B;0;;0;1048576000"},
        // A file system never judged has no thresholds.
        PerfCase{"15%", "5%", {"ntfs"}, {"fs1"}, "'C:'=943718400B;;;0;1048576000"},
        // Several servers: the server first, its blanks as '_'.
        PerfCase{nullptr,
                 nullptr,
                 {},
                 {"file server", "fs2"},
                 "'file_server C:'=943718400B;;;0;1048576000"}));

// ---- The authentication file.

class AuthFileTest : public testing::Test {
  protected:
    std::string path_ = testing::TempDir() + "tarnwick-auth-" + std::to_string(getpid());
    void TearDown() override { std::remove(path_.c_str()); }
    void write(const std::string& text, mode_t mode) {
        std::remove(path_.c_str());
        std::ofstream(path_, std::ios::binary) << text;
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    }
};

struct ModeCase {
    mode_t mode;
    bool accepted;
};

class AuthFileMode : public AuthFileTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(AuthFileMode, TheOwnerAndItsGroupMayReadItAndTheOwnerAloneChangeIt) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps who may read a file in its access list, not in mode bits";
#endif
    write("username = alice\npassword = Pw-1\n", GetParam().mode);
    std::string error;
    const auto file = readAuthFile(path_, error);
    EXPECT_EQ(file.has_value(), GetParam().accepted) << error;
    if (!GetParam().accepted) {
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        EXPECT_EQ(error.find("Pw-1"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AuthFileMode,
                         testing::Values(ModeCase{0600, true}, ModeCase{0400, true},
                                         ModeCase{0700, true}, ModeCase{0640, true},
                                         ModeCase{0440, true}, ModeCase{0604, false},
                                         ModeCase{0620, false}, ModeCase{0660, false},
                                         ModeCase{0644, false}, ModeCase{0602, false}));

TEST_F(AuthFileTest, AFileOfAnotherUserIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps who may read a file in its access list";
#else
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    write("username = alice\npassword = Pw-1\n", 0600);
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(readAuthFile(path_, error));
    EXPECT_NE(error.find("owned by another user"), std::string::npos) << error;
    ASSERT_EQ(chown(path_.c_str(), 0, 65534), 0);  // root:nagios 0640, as operators set it
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    EXPECT_TRUE(readAuthFile(path_, error)) << error;
#endif
}

TEST_F(AuthFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in its file system";
#else
    std::remove(path_.c_str());
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(readAuthFile(path_, error));  // before: blocked in open() for ever
    EXPECT_NE(error.find("not a plain file"), std::string::npos) << error;
    EXPECT_FALSE(regularFile(path_, error));
#endif
}

TEST_F(AuthFileTest, ReadsTheThreeKeys) {
    write("# ops account\r\nusername = TW\\alice\r\n  password=  p w=1 \r\n\ndomain = TW.TEST\r\n",
          0600);
    std::string error;
    const auto file = readAuthFile(path_, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(*file->user, "TW\\alice");
    EXPECT_EQ(file->password->reveal(), "p w=1 ");
    EXPECT_EQ(*file->domain, "TW.TEST");
}

TEST_F(AuthFileTest, RefusesWhatItDoesNotKnow) {
    std::string error;
    for (const char* text :
         {"username = a\nuser = b\n", "username = a\njust text\n", "password = x\n"}) {
        write(text, 0600);
        EXPECT_FALSE(readAuthFile(path_, error)) << text;
        EXPECT_EQ(error.find("x\n"), std::string::npos);
    }
    EXPECT_FALSE(readAuthFile(testing::TempDir(), error));  // a folder
    EXPECT_FALSE(readAuthFile(path_ + "-missing", error));
}

}  // namespace
}  // namespace tarnwick::cli
