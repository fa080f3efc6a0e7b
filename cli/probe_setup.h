#pragma once
// What the fleet command and the exporter make alike of their options: the
// list's servers, the logons' credentials, the SMB client's options, and the
// answers some paths get without a probe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/credentials.h"
#include "cli/probe_cli.h"
#include "cli/targets.h"
#include "platform/drivequery/drive_query.h"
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

// The SMB client's options: each step within the bound of -t, and the
// Kerberos mode.
[[nodiscard]] smb::SmbOptions smbOptions(const ProbeArgs& a,
                                         std::shared_ptr<drivequery::CredentialProvider> logons);

// The answer a target gets without being probed, if any: a list address that
// makes no path, or an address where only a Kerberos ticket may log on.
[[nodiscard]] std::optional<drivequery::Result<drivequery::DriveInfo>> answerWithoutProbe(
    const Target& t, const ProbeArgs& a);

}  // namespace tarnwick::cli
