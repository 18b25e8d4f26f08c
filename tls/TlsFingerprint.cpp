/*
 * Converts between digest bytes, display text and one comparable form of a SHA-256 fingerprint.
 * What the first function makes from 32 bytes is valid input for the second, so two fingerprints
 * agree when their normalised strings are equal and not empty.
 */
#include "tls/TlsFingerprint.h"

#include <cctype>

std::string FormatFingerprint(const std::vector<std::uint8_t>& digest)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i != 0)
            text += ':';
        // High half first: 0xA7 gives index 10, 'A', then index 7, '7'.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string NormaliseFingerprint(const std::string& text)
{
    std::string rest = text;
    // A label in front, as tools print it.
    for (const char* label : {"sha256 fingerprint=", "sha256:", "sha256="}) {
        const std::string l(label);
        if (rest.size() >= l.size()) {
            bool same = true;
            for (std::size_t i = 0; i < l.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(rest[i])) == l[i];
            if (same) {
                rest = rest.substr(l.size());
                break;
            }
        }
    }
    std::string digits;
    std::size_t inPair = 0;   // digits since the last separator
    for (char c : rest) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isxdigit(u)) {
            digits += static_cast<char>(std::tolower(u));
            ++inPair;
        } else if (c == ':' || c == ' ') {
            // Separators only between whole pairs.
            if (inPair == 0 || inPair % 2 != 0)
                return std::string();
            // A run may hold several pairs: "ABCD:EF" passes here, "ABC:DE" was refused above.
            inPair = 0;
        } else {
            return std::string();
        }
    }
    // A zero count here means empty text or a separator at the end.
    if (digits.size() != 64 || inPair == 0 || inPair % 2 != 0)
        return std::string();
    return digits;
}
