#pragma once
// What the fleet command and the exporter make alike of their options: the
// list's servers, the logons' credentials, the SMB client's options, and the
// answers some paths get without a probe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/auth_map.h"
#include "cli/credentials.h"
#include "cli/probe_cli.h"
#include "cli/targets.h"
#include "platform/drivequery/drive_query.h"
#include "platform/fanout/fanout.h"
#include "platform/smb/smb_drive_query.h"

namespace tarnwick::cli {

// The servers of the list file, those with an address; nullopt with error
// set when the file cannot be read.
[[nodiscard]] std::optional<std::vector<ListEntry>> readListEntries(const std::string& path,
                                                                    std::string& error);

// The logons' credentials from -U, the authentication file and standard
// input. nullptr with error set when one of them cannot be read; nullptr
// with error empty for an exporter that was given none (it never asks).
[[nodiscard]] std::shared_ptr<ProbeCredentials> makeCredentials(const ProbeArgs& a,
                                                                std::string& error);

// --auth-map's lines in front of the command line's credentials (given may
// be null), each of entries named to it; nullptr with error set when the map
// or a file it names cannot be used.
[[nodiscard]] std::shared_ptr<AuthMap> readAuthMap(
    const ProbeArgs& a, std::shared_ptr<drivequery::CredentialProvider> given,
    const std::vector<ListEntry>& entries, std::string& error);

// The SMB client's options: each step within the bound of -t, and the
// Kerberos mode, or with a map the logons its lines allow each server.
[[nodiscard]] smb::SmbOptions smbOptions(const ProbeArgs& a,
                                         std::shared_ptr<drivequery::CredentialProvider> logons,
                                         std::shared_ptr<AuthMap> map = nullptr);

// The answer a target gets without being probed, if any: a list address that
// makes no path, or an address where only a Kerberos ticket may log on.
[[nodiscard]] std::optional<drivequery::Result<drivequery::DriveInfo>> answerWithoutProbe(
    const Target& t, const ProbeArgs& a);

// A server's targets of plan as one job of the paths that need a probe. With
// preset and place (sized to plan's targets), a target answered without a
// probe gets its answer in preset, a probed one its index in the job in place.
[[nodiscard]] fanout::Job jobFor(const Plan& plan, const ServerGroup& group, const ProbeArgs& a,
                                 std::vector<std::optional<fanout::Answer>>* preset = nullptr,
                                 std::vector<std::size_t>* place = nullptr);

}  // namespace tarnwick::cli
