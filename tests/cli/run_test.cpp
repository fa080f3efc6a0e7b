// A whole run of tarnwick-probe in process, against a scripted drive query
// service: what is probed, what each row says, the bound of -t, and the exit
// status as each format has it.

#include "cli/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/probe_cli.h"
#include "platform/drivequery/fake_drive_query.h"

namespace tarnwick::cli {
namespace {

namespace dq = drivequery;
using namespace std::chrono_literals;

constexpr std::uint64_t kGB = 1024ull * 1024 * 1024;

dq::FakeShare share(dq::DriveInfo drive) {
    dq::FakeShare s;
    s.answer = std::move(drive);
    return s;
}

class Run : public testing::Test {
  protected:
    void SetUp() override {
        fake_ = std::make_shared<dq::FakeDriveQueryFactory>();
        fake_->setShare("\\\\fs1\\C$",
                        share(dq::FakeDrive(50 * kGB, 100 * kGB, "NTFS", "SYSTEM", "\\\\fs1\\C$")));
        fake_->setShare("\\\\fs1\\D$",
                        share(dq::FakeDrive(1 * kGB, 100 * kGB, "NTFS", "DATA", "\\\\fs1\\D$")));
        fake_->setShare("\\\\192.0.2.7\\C$",
                        share(dq::FakeDrive(9 * kGB, 10 * kGB, "NTFS", "IP", "\\\\192.0.2.7\\C$")));
    }
    void TearDown() override {
        std::remove(output_.c_str());
        std::remove(list_.c_str());
    }

    // Runs the tool with argv and --output; the exit status, with what was
    // written in text_.
    int run(std::vector<std::string> argv) {
        std::remove(output_.c_str());
        argv.insert(argv.begin(), {"--output", output_});
        const ParsedArgs parsed = parseArgs(argv);
        EXPECT_TRUE(parsed.args) << parsed.error;
        if (!parsed.args) return -1;
        Output standardOutput = Output::standardOutput();
        const int status = runProbes(*parsed.args, standardOutput,
                                     [&](smb::SmbOptions o, std::shared_ptr<Journal> j) {
                                         options_ = std::move(o);
                                         journal_ = std::move(j);
                                         for (const auto& [path, note] : notes_)
                                             journal_->add(path, note);
                                         return fake_;
                                     });
        std::ifstream in(output_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text_ = all.str();
        return status;
    }
    void writeList(const std::string& text) { std::ofstream(list_, std::ios::binary) << text; }

    std::shared_ptr<dq::FakeDriveQueryFactory> fake_;
    std::string output_ = testing::TempDir() + "tarnwick-run-" + std::to_string(getpid());
    std::string list_ = output_ + ".list";
    std::vector<std::pair<std::string, Note>> notes_;  // put in the journal before the run
    smb::SmbOptions options_;
    std::shared_ptr<Journal> journal_;
    std::string text_;
};

TEST_F(Run, PathsAreProbedAndWrittenInTheirOrder) {
    EXPECT_EQ(run({"\\\\fs1\\D$", "//fs1/C$", "\\\\fs1\\E$"}), 1);
    EXPECT_EQ(text_,
              "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError\n"
              "\\\\fs1\\D$\t1073741824\t107374182400\tNTFS\tDATA\t\\\\fs1\\D$\t\n"
              "\\\\fs1\\C$\t53687091200\t107374182400\tNTFS\tSYSTEM\t\\\\fs1\\C$\t\n"
              "\\\\fs1\\E$\t\t\t\t\t\t76 Path not found\n");
    EXPECT_EQ(fake_->calls(),
              (std::vector<std::string>{"\\\\fs1\\D$", "\\\\fs1\\C$", "\\\\fs1\\E$"}));
    EXPECT_EQ(run({"\\\\fs1\\C$", "--format", "json"}), 0);
    EXPECT_NE(text_.find("\"free_bytes\":53687091200"), std::string::npos) << text_;
}

TEST_F(Run, AnAddressIsNotProbedWhereOnlyATicketMayLogOn) {
    EXPECT_EQ(run({"--kerberos", "yes", "\\\\192.0.2.7\\C$", "\\\\fs1\\C$"}), 1);
    EXPECT_EQ(fake_->calls(), std::vector<std::string>{"\\\\fs1\\C$"});
    EXPECT_NE(text_.find("\\\\192.0.2.7\\C$\t\t\t\t\t\t75 "), std::string::npos) << text_;
    EXPECT_NE(text_.find("(Kerberos needs a host name)"), std::string::npos) << text_;
    EXPECT_EQ(run({"\\\\192.0.2.7\\C$"}), 0);  // any logon may be tried without it
}

TEST_F(Run, AtTheBoundEveryPathNotAnsweredIsNoReplyInTime) {
    dq::FakeShare silent;
    silent.hang = true;
    fake_->setShare("\\\\mute\\C$", silent);
    EXPECT_EQ(run({"-t", "0.2", "\\\\fs1\\C$", "\\\\mute\\C$", "\\\\fs1\\D$"}), 1);
    EXPECT_NE(text_.find("\\\\fs1\\C$\t53687091200"), std::string::npos) << text_;
    EXPECT_NE(text_.find("\\\\mute\\C$\t\t\t\t\t\t75 "), std::string::npos) << text_;
    EXPECT_NE(text_.find("(no reply in time)"), std::string::npos) << text_;
    EXPECT_NE(text_.find("\\\\fs1\\D$\t1073741824"), std::string::npos) << text_;
    // Each step of the SMB client stays within the bound.
    EXPECT_EQ(options_.connectTimeout, 200ms);
    EXPECT_EQ(options_.replyTimeout, 200ms);
}

// The bound holds for the whole run, also where answers are there before
// the tool asks for them: at it no probe starts any more, and every entry not
// answered yet is written at once as "no reply in time", in every format.
// The first server keeps the run waiting past the bound; the others answer
// at once, and only those submitted before it may be probed.
TEST_F(Run, TheBoundEndsAListRunWhoseAnswersAreThereAlready) {
    constexpr int kServers = 2000;
    std::string list;
    for (int i = 0; i < kServers; ++i)
        list += "q" + std::to_string(i) + ",q" + std::to_string(i) + "\n";
    writeList(list);
    for (const char* format : {"tsv", "csv", "json", "nagios", "prometheus"}) {
        SCOPED_TRACE(format);
        fake_ = std::make_shared<dq::FakeDriveQueryFactory>();
        for (int i = 0; i < kServers; ++i) {
            const std::string host = "q" + std::to_string(i);
            dq::FakeShare quick = share(dq::FakeDrive(1 * kGB, 2 * kGB, "NTFS", "", host));
            if (i == 0) quick.delay = 1000ms;
            fake_->setShare("\\\\" + host + "\\C$", quick);
        }
        (void)run(
            {"--list", list_, "--letters", "C", "--jobs", "8", "-t", "0.3", "--format", format});
        const std::size_t probed = fake_->calls().size();
        EXPECT_GT(probed, 1u);
        EXPECT_LT(probed, static_cast<std::size_t>(kServers / 2));
        if (std::string(format) != "tsv") continue;
        std::istringstream rows(text_);
        std::string line;
        std::getline(rows, line);  // the header
        std::vector<bool> late;
        while (std::getline(rows, line))
            late.push_back(line.find("\t\t\t\t\t\t75 Path/File access error (no reply in time)") !=
                           std::string::npos);
        ASSERT_EQ(late.size(), static_cast<std::size_t>(kServers));
        EXPECT_TRUE(late[0]);
        // After the first server, those answered before the bound, then the rest late.
        const auto firstLate = std::find(late.begin() + 1, late.end(), true);
        EXPECT_TRUE(std::all_of(firstLate, late.end(), [](bool b) { return b; }));
        EXPECT_LE(static_cast<std::size_t>(firstLate - late.begin() - 1), probed);
    }
}

// Many entries of one host, then others: the others are probed while the
// busy host's entries beyond its room wait, and every row still comes out
// in the list's order.
TEST_F(Run, RowsKeepTheListsOrderWhenABusyHostsEntriesWait) {
    std::string list;
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
        list += "b" + std::to_string(i) + ",busy\n";
        paths.push_back("\\\\busy\\C$");
    }
    for (int i = 0; i < 20; ++i) {
        const std::string host = "o" + std::to_string(i);
        list += host + "," + host + "\n";
        paths.push_back("\\\\" + host + "\\C$");
    }
    writeList(list);
    dq::FakeShare slow = share(dq::FakeDrive(1 * kGB, 2 * kGB, "NTFS", "", "busy"));
    slow.delay = 50ms;
    fake_->setShare("\\\\busy\\C$", slow);
    for (int i = 0; i < 20; ++i) {
        const std::string host = "o" + std::to_string(i);
        fake_->setShare("\\\\" + host + "\\C$",
                        share(dq::FakeDrive(1 * kGB, 2 * kGB, "NTFS", "", host)));
    }
    EXPECT_EQ(run({"--list", list_, "--letters", "C", "--jobs", "64"}), 0);
    std::istringstream rows(text_);
    std::string line;
    std::getline(rows, line);  // the header
    std::vector<std::string> written;
    while (std::getline(rows, line)) written.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(written, paths);
    // The others did not wait for the busy host: they were probed right after
    // its room was full.
    constexpr long kJobsPerHostHere = 32;
    const std::vector<std::string> calls = fake_->calls();
    const auto firstOther = std::find(calls.begin(), calls.end(), "\\\\o0\\C$");
    EXPECT_LT(firstOther - calls.begin(), 2 * kJobsPerHostHere);
}

TEST_F(Run, AListLetterWithoutAShareIsNoFailure) {
    writeList("fs1,fs1\r\n\r\nfs2,fs2\r\n");
    fake_->setShare("\\\\fs2\\C$",
                    share(dq::FakeDrive(1 * kGB, 2 * kGB, "NTFS", "", "\\\\fs2\\C$")));
    // What the SMB client notes of a share the server does not have; fs1's E$
    // failed otherwise.
    notes_ = {{"\\\\fs2\\D$", Note{0, true}}, {"\\\\fs2\\E$", Note{0, true}}};
    EXPECT_EQ(run({"--list", list_, "--letters", "C-E"}), 1);
    EXPECT_EQ(fake_->calls().size(), 6u);
    EXPECT_EQ(text_.substr(0, text_.find('\n')),
              "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError");
    notes_.push_back({"\\\\fs1\\E$", Note{0, true}});
    EXPECT_EQ(run({"--list", list_, "--letters", "C-E"}), 0);
    // A threshold makes a state of each drive, and the Nagios format its exit status.
    EXPECT_EQ(run({"--list", list_, "--letters", "C", "--format", "nagios", "-w", "60%"}), 1);
    EXPECT_EQ(text_.rfind("TARNWICK WARNING", 0), 0u) << text_;
}

TEST_F(Run, NothingIsProbedForOutputThatCannotBeWritten) {
    output_ = testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/out";
    EXPECT_EQ(run({"\\\\fs1\\C$"}), kOutputFailed);
    EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(Run, AListThatCannotBeReadIsAUsageError) {
    EXPECT_EQ(run({"--list", list_ + ".none"}), 2);
    EXPECT_EQ(run({"--list", list_ + ".none", "--format", "nagios"}), 3);
    EXPECT_TRUE(fake_->calls().empty());
}

}  // namespace
}  // namespace tarnwick::cli
