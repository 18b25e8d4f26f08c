// SHA-256 certificate fingerprints as people write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "AB:CD:..." (upper-case hex pairs joined by colons), as `openssl x509
// -fingerprint -sha256` prints it, for 32 bytes of digest.
std::string FormatFingerprint(const std::vector<std::uint8_t>& digest);

// A pin as typed: 64 hex digits in any case, optionally in pairs split by
// ':' or spaces, optionally after "sha256:" or "SHA256 Fingerprint=". Gives
// the 64 digits in lower case, or "" when the text is not such a fingerprint.
std::string NormaliseFingerprint(const std::string& text);
