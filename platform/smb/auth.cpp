#include "platform/smb/auth.h"

namespace tarnwick::smb {

const char* logonName(LogonKind kind) {
    switch (kind) {
        case LogonKind::Kerberos:
            return "kerberos";
        case LogonKind::Ntlm:
            return "ntlm";
        case LogonKind::Guest:
            return "guest";
        case LogonKind::Anonymous:
            return "anonymous";
    }
    return "?";
}

Status acceptGuestAnswer(LogonKind kind) {
    switch (kind) {
        case LogonKind::Kerberos:
            return fail(FailureKind::Auth, "Kerberos logon answered as a guest or null session");
        case LogonKind::Ntlm:
            return fail(FailureKind::Auth, "password logon answered as a guest or null session");
        case LogonKind::Guest:
        case LogonKind::Anonymous:
            break;
    }
    return {};
}

}  // namespace tarnwick::smb
