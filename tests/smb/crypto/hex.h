#pragma once
// Hex text to bytes for the known-answer tables; spaces are ignored so the
// published layouts can be kept.

#include <array>
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/smb/crypto/bytes.h"

namespace tarnwick::smb::crypto::test {

inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            throw std::invalid_argument("not hex: " + std::string(text));
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex length: " + std::string(text));
    return out;
}

inline Bytes bytesOf(ByteView v) { return v.copy(); }
template <std::size_t N>
Bytes bytesOf(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

inline Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

}  // namespace tarnwick::smb::crypto::test
