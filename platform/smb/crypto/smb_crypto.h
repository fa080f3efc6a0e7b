#pragma once
// The SMB2/3 crypto layer in one include: signing, key derivation, the 3.1.1
// pre-authentication hash, encryption, and the primitives beneath them.

#include "platform/smb/crypto/algorithms.h"
#include "platform/smb/crypto/bytes.h"
#include "platform/smb/crypto/error.h"
#include "platform/smb/crypto/preauth_hash.h"
#include "platform/smb/crypto/primitives.h"
#include "platform/smb/crypto/secret_bytes.h"
#include "platform/smb/crypto/session_keys.h"
#include "platform/smb/crypto/signing.h"
#include "platform/smb/crypto/transform.h"
