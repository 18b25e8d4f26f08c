/*
 * Turns the text of the TLS preference into a mode and looks up the fingerprint trusted for a
 * host, with one template serving both kinds of settings source.
 */
#include "app/TlsSettings.h"

#include <cctype>

TFtpTls TlsModeFromText(const std::string& text)
{
    std::string t;
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // inner cast.
    for (char c : text)
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "off")
        return ftptlsOff;
    if (t == "required")
        return ftptlsRequired;
    return ftptlsAuto;
}

namespace {

template <typename Profile>
std::string TrustedIn(const Profile& ini, const std::string& host)
{
    // Without a host the key would be the bare prefix.
    if (host.empty())
        return std::string();
    return ini.ReadString("tls", "trust_" + host, "");
}

}   // namespace

std::string TrustedFingerprint(const TIniFile& ini, const std::string& host)
{
    return TrustedIn(ini, host);
}

std::string TrustedFingerprint(const TProfileSnapshot& ini, const std::string& host)
{
    return TrustedIn(ini, host);
}
