/*
 * Turns the parsed command line into what a probing run works with. The list's entries feed the
 * map of logons, which stands in front of the credentials; map and credentials both go into the
 * client options. Separately, a server's targets become one job, less those whose answer is known
 * beforehand. The functions share no state beyond their arguments, and the readers report failure
 * by an empty result plus an error text.
 */
#include "cli/probe_setup.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "cli/auth_file.h"
#include "platform/smb/gss_auth.h"
#include "serverlist/list_text.h"

namespace tarnwick::cli {

namespace dq = drivequery;

std::optional<std::vector<ListEntry>> readListEntries(const std::string& path, std::string& error) {
    std::string reason;
    std::optional<std::vector<serverlist::ListLine>> lines;
    if (regularFile(path, reason)) lines = serverlist::ReadListFile(path, reason);
    // Still empty when the path was refused or when reading failed, so both end in one message.
    if (!lines) {
        error = "cannot read " + path + ": " + reason;
        return std::nullopt;
    }
    // A blank line names no server. Counted first: grown by doubling, the
    // entries would for a moment take their room twice over.
    std::vector<ListEntry> entries;
    entries.reserve(static_cast<std::size_t>(std::count_if(
        lines->begin(), lines->end(), [](const auto& l) { return !l.address.empty(); })));
    for (auto& l : *lines) {
        if (!l.address.empty())
            entries.push_back(ListEntry{std::move(l.name), std::move(l.address)});
    }
    return entries;
}

std::shared_ptr<ProbeCredentials> makeCredentials(const ProbeArgs& a, std::string& error) {
    std::optional<std::string> user = a.user;
    std::optional<std::string> domain;
    std::optional<dq::Secret> password;
    if (a.authenticationFile) {
        auto file = readAuthFile(*a.authenticationFile, error);
        if (!file) return nullptr;
        // User and domain are taken from the file together or not at all: with -U given, the
        // file's domain is not mixed in.
        if (!user) {
            user = file->user;
            domain = file->domain;
        }
        password = std::move(file->password);
    }
    // Read after the file, so this password replaces the file's; a failed read ends the attempt
    // even if the file had one.
    if (a.passwordStdin) {
        password = readSecretLine(STDIN_FILENO, false);
        if (!password) {
            error = "no password on standard input";
            return nullptr;
        }
    }
    if (a.listen) {
        // Nobody is there to ask: what is given must be whole.
        if (!a.authenticationFile) return nullptr;
        // Tested on the merged values, so -U or standard input can fill in what the file lacks.
        if (!user || !password) {
            error = *a.authenticationFile + " needs both username and password";
            return nullptr;
        }
    }
    return std::make_shared<ProbeCredentials>(user, std::move(password), domain);
}

std::shared_ptr<AuthMap> readAuthMap(const ProbeArgs& a,
                                     std::shared_ptr<dq::CredentialProvider> given,
                                     const std::vector<ListEntry>& entries, std::string& error) {
    // A server that matches no line logs on as the command line has it.
    const smb::LogonChoice commandLine{a.kerberos != KerberosMode::No,
                                       a.kerberos != KerberosMode::Yes};
    // The choice holds true, true for Auto; true, false for Yes; false, true for No.
    auto map = AuthMap::read(*a.authMap, std::move(given), commandLine, error);
    if (!map) return nullptr;
    for (const ListEntry& e : entries) map->name(e.name, e.address);
    return map;
}

smb::SmbOptions smbOptions(const ProbeArgs& a, std::shared_ptr<dq::CredentialProvider> logons,
                           std::shared_ptr<AuthMap> map) {
    smb::SmbOptions options;
    options.credentials = std::move(logons);
    // Adding 0.5 before the cast rounds to the nearest millisecond: 1.2346 s becomes 1235.1, cut
    // to 1235.
    if (a.timeoutSeconds) {
        // Each step stays within the bound: the whole run's, or with --listen
        // each probe's, so there a server's whole probe as well.
        const auto bound =
            std::chrono::milliseconds(static_cast<std::int64_t>(*a.timeoutSeconds * 1000.0 + 0.5));
        // The bound can only shorten these two; a longer -t leaves the client's own limits.
        options.connectTimeout = std::min(options.connectTimeout, bound);
        options.replyTimeout = std::min(options.replyTimeout, bound);
        if (a.listen) options.serverDeadline = bound;
    }
    options.kerberos = a.kerberos != KerberosMode::No;
    // The map goes first: with one, Yes installs no authenticator here, as readAuthMap has already
    // put the mode into the map's fallback choice. The lambda's copy of the pointer keeps the map
    // alive as long as the options.
    if (map) {
        options.logonsFor = [map](const std::string& host) { return map->route(host); };
    } else if (a.kerberos == KerberosMode::Yes) {
        // A ticket or nothing: no other logon is even started.
        options.makeAuthenticator =
            [](smb::LogonKind kind, const std::string& host,
               const dq::Credentials*) -> std::unique_ptr<smb::Authenticator> {
            if (kind != smb::LogonKind::Kerberos) return nullptr;
            return smb::makeKerberosAuthenticator(host);
        };
    }
    return options;
}

// The missing share is handled first because the Kerberos test dereferences it.
std::optional<dq::Result<dq::DriveInfo>> answerWithoutProbe(const Target& t, const ProbeArgs& a) {
    if (!t.share)
        return dq::Result<dq::DriveInfo>(
            dq::makeError(dq::kPathNotFound, "", dq::Cause::NoSuchName));
    // With a map its line decides, and the client answers the same.
    if (a.kerberos == KerberosMode::Yes && !a.authMap && t.share->ipLiteral)
        return dq::Result<dq::DriveInfo>(dq::makeError(
            dq::kPathFileAccessError, "Kerberos needs a host name", dq::Cause::Local));
    return std::nullopt;
}

// Indexes in group.targets refer to plan.targets, those in place to job.paths. For targets 4, 5
// and 6 with 5 answered beforehand, the job holds two paths, place[4] is 0, place[6] is 1 and
// place[5] is left untouched.
fanout::Job jobFor(const Plan& plan, const ServerGroup& group, const ProbeArgs& a,
                   std::vector<std::optional<fanout::Answer>>* preset,
                   std::vector<std::size_t>* place) {
    fanout::Job job;
    job.host = group.host;
    for (const std::size_t t : group.targets) {
        auto answer = answerWithoutProbe(plan.targets[t], a);
        if (preset != nullptr) (*preset)[t] = answer;
        if (answer) continue;
        // Taken before the push, so the size is the index the path is about to get.
        if (place != nullptr) (*place)[t] = job.paths.size();
        job.paths.push_back(plan.targets[t].path);
    }
    return job;
}

}  // namespace tarnwick::cli
