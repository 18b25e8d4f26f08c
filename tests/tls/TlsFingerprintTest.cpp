// Fingerprints as written by people and tools.
#include "tls/TlsFingerprint.h"

#include <gtest/gtest.h>

namespace {

// The values 0x00 and 0x0F show that a leading zero is kept, so each byte takes two digits.
TEST(TlsFingerprintTest, FormatsPairsJoinedByColons)
{
    EXPECT_EQ(FormatFingerprint({0x00, 0xAB, 0x0F, 0xF0}), "00:AB:0F:F0");
    EXPECT_EQ(FormatFingerprint({}), "");
}

TEST(TlsFingerprintTest, NormalisesTheFormsPeopleWrite)
{
    const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The 64 digits become 32 pairs with 31 colons between them, 95 characters in all.
    std::string colons;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        colons += (i ? ":" : "") + hex.substr(i, 2);
    std::string upper = colons;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string spaced = upper;
    for (char& c : spaced)
        if (c == ':')
            c = ' ';
    struct Case {
        std::string text;
        std::string want;
    };
    // The wanted form is 64 lower-case digits without separators, and an empty result means
    // refused. The case ending in "g" still has 64 characters, so only a check of the digits
    // themselves can refuse it. The "md5:" case carries a valid digest, so it fails for its label
    // alone.
    for (const Case& c : {Case{hex, hex}, Case{colons, hex}, Case{upper, hex}, Case{spaced, hex},
                          Case{"sha256:" + hex, hex}, Case{"SHA256 Fingerprint=" + upper, hex},
                          Case{hex.substr(2), ""},             // too short
                          Case{hex + "00", ""},                // too long
                          Case{"0" + colons.substr(1, 94) + "f", ""},   // a separator inside a pair
                          Case{":" + colons, ""}, Case{colons + ":", ""},
                          Case{hex.substr(1) + "g", ""}, Case{"", ""}, Case{"md5:" + hex, ""}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NormaliseFingerprint(c.text), c.want);
    }
}

}  // namespace
