// Feeds arbitrary bytes to the transform parser and to decryption under both
// ciphers, and seals-then-opens them as plaintext: nothing may crash, and
// whatever opens must agree with its header.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/smb/crypto/transform.h"

namespace {

using namespace tarnwick::smb::crypto;

// The server-to-client keys of the published 3.0 and 3.1.1 examples, so the
// seeds (those examples' replies) decrypt and mutations start from valid input.
const std::uint8_t kCcmKey[16] = {0x8F, 0xE2, 0xB5, 0x7E, 0xC3, 0x4D, 0x2D, 0xB5,
                                  0xB1, 0xA9, 0x72, 0x7F, 0x52, 0x6B, 0xBD, 0xB5};
const std::uint8_t kGcmKey[16] = {0x74, 0x8C, 0x50, 0x86, 0x8C, 0x90, 0xF3, 0x02,
                                  0x96, 0x2A, 0x5C, 0x35, 0xF5, 0xF9, 0xA8, 0xBF};

void require(bool condition) {
    if (!condition) std::abort();
}

void openAs(Cipher cipher, ByteView key, ByteView input) {
    auto header = parseTransformHeader(input);
    auto opened = decrypt(cipher, key, input);
    if (!opened.ok()) return;
    require(header.ok());
    require(opened.value().message.size() == header.value().originalMessageSize);
    require(opened.value().sessionId == header.value().sessionId);
}

void roundTrip(Cipher cipher, ByteView key, ByteView plaintext) {
    std::uint8_t seed = plaintext.empty() ? 0 : plaintext.data()[0];
    NonceSource nonces = [seed](MutableByteView nonce) -> Status {
        std::memset(nonce.data(), seed, nonce.size());
        return {};
    };
    auto sealed = encrypt(cipher, key, 0x1122334455667788u, plaintext, nonces);
    require(sealed.ok());
    auto opened = decrypt(cipher, key, sealed.value());
    require(opened.ok());
    require(opened.value().message == plaintext.copy());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const ByteView ccmKey(kCcmKey, sizeof kCcmKey);
    const ByteView gcmKey(kGcmKey, sizeof kGcmKey);
    if (auto header = parseTransformHeader(input); header.ok())
        require(header.value().originalMessageSize == size - kTransformHeaderSize);
    openAs(Cipher::Aes128Ccm, ccmKey, input);
    openAs(Cipher::Aes128Gcm, gcmKey, input);
    if (size <= 4096) {
        roundTrip(Cipher::Aes128Ccm, ccmKey, input);
        roundTrip(Cipher::Aes128Gcm, gcmKey, input);
    }
    return 0;
}
