#pragma once
// The SMB2/3 crypto layer in one include: signing, key derivation, the 3.1.1
// pre-authentication hash, encryption, and the primitives beneath them.

#include "smb/crypto/algorithms.h"
#include "smb/crypto/bytes.h"
#include "smb/crypto/error.h"
#include "smb/crypto/preauth_hash.h"
#include "smb/crypto/primitives.h"
#include "smb/crypto/secret_bytes.h"
#include "smb/crypto/session_keys.h"
#include "smb/crypto/signing.h"
#include "smb/crypto/transform.h"
