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

}  // namespace tarnwick::smb
