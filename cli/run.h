#pragma once
// A run of tarnwick-probe once its options are read: what is probed, how
// long it waits, and every row written as soon as the order allows.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/probe_cli.h"
#include "cli/targets.h"
#include "platform/drivequery/drive_query.h"
#include "platform/smb/smb_drive_query.h"

namespace tarnwick::cli {

// The exit status of a run whose output could not be written: UNKNOWN to a
// monitor, and one of its own for everyone else.
inline constexpr int kOutputFailed = 3;

// What the service saw of each path beyond its drive answer: the time it
// took and whether the share was simply not there.
struct Note {
    double seconds = 0;
    bool noSuchShare = false;
};

// The notes of the service's answer hook, kept until the row of their path is
// written. A path listed twice gets its notes in the order they came.
class Journal {
  public:
    void add(const std::string& path, Note n);
    Note take(const std::string& path);

  private:
    std::mutex m_;
    std::map<std::string, std::deque<Note>> notes_;
};

// The one SMB drive query service, with hooks that note each answer in the
// journal and, when verbose, report round trips and each server's logon on
// standard error.
[[nodiscard]] std::shared_ptr<drivequery::DriveQueryServiceFactory> smbFactory(
    smb::SmbOptions options, std::shared_ptr<Journal> journal, bool verbose);

// What is probed: the paths given, or the servers of a list or of -H, each
// with every letter. A list's servers are kept once; their paths are made as
// the run comes to them.
struct Work {
    std::optional<Plan> given;       // the paths given, grouped by server
    std::vector<ListEntry> servers;  // else: the entries with an address
};

// nullopt with error set for a list that cannot be read or a malformed path
// or host.
[[nodiscard]] std::optional<Work> makeWork(const ProbeArgs& a, std::string& error);

// Probes what work names through factory and writes every row to out as
// soon as the order allows; the exit status as the format has it.
[[nodiscard]] int probeAll(const ProbeArgs& a, const Work& work,
                           std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                           std::shared_ptr<Journal> journal, Output& out);

// Reports a usage error (on out too for a monitor); its exit status.
int usageError(const std::string& what, bool nagios, Output& out);
// Reports that out could not be written; kOutputFailed.
int writeError(const Output& out);

// Makes the drive query service from the SMB client's options and the journal.
using FactoryMaker = std::function<std::shared_ptr<drivequery::DriveQueryServiceFactory>(
    smb::SmbOptions options, std::shared_ptr<Journal> journal)>;

// The whole fleet command for a: its work, its credentials, its output (the
// file of --output, else standardOutput), every probe, every row. Without a
// factory maker the servers are asked over SMB. The exit status.
[[nodiscard]] int runProbes(const ProbeArgs& a, Output& standardOutput,
                            const FactoryMaker& makeFactory = {});

}  // namespace tarnwick::cli
