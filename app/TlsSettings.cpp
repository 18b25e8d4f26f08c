/*
 * Turns the stored mode word into a TFtpTls value, with ftptlsAuto for unknown text, and looks up
 * the fingerprint stored for a host.
 */
#include "app/TlsSettings.h"

#include <cctype>

TFtpTls TlsModeFromText(const std::string& text)
{
    std::string t;
    // The unsigned cast keeps tolower defined for bytes above 0x7F.
    for (char c : text)
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "off")
        return ftptlsOff;
    if (t == "required")
        return ftptlsRequired;
    return ftptlsAuto;
}

std::string TrustedFingerprint(const TIniFile& ini, const std::string& host)
{
    if (host.empty())
        return std::string();
    return ini.ReadString("tls", "trust_" + host, "");
}
