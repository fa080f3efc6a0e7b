#pragma once
// Logons through GSSAPI with SPNEGO: Kerberos from the user's ticket cache,
// NTLMv2 with a typed password (gss-ntlmssp), and the guest logon. Each
// restricts SPNEGO to its one mechanism, so no credential is ever picked up
// from elsewhere.

#include <memory>
#include <string>

#include "platform/drivequery/drive_query.h"
#include "platform/smb/auth.h"

namespace tarnwick::smb {

// Kerberos for the service cifs@host with mutual authentication. start()
// fails (before anything is sent) when no ticket for it can be had.
[[nodiscard]] std::unique_ptr<Authenticator> makeKerberosAuthenticator(const std::string& host);

// NTLMv2 with the given user and password. The password is handed to the
// security library, once per user and password for the whole process: the
// credential is shared by every logon with them, on any thread.
[[nodiscard]] std::unique_ptr<Authenticator> makeNtlmAuthenticator(
    const std::string& host, const drivequery::Credentials& credentials);

// The credential acquired for these credentials is dropped, e.g. once a
// server refused them; a later logon with them acquires a new one.
void forgetNtlmCredentials(const drivequery::Credentials& credentials);

// The guest logon: NTLM as "Guest" with no password, for servers that map
// unknown users to their guest account.
[[nodiscard]] std::unique_ptr<Authenticator> makeGuestAuthenticator(const std::string& host);

}  // namespace tarnwick::smb
