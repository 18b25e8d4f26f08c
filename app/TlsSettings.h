// The program's TLS settings: [prefs] tls and [tls] trust_<host> of the
// settings file.
#pragma once

#include "ftp/Ftp.h"
#include "platform/IniFiles.h"

#include <string>

// "off", "auto" or "required", in any case; anything else (no key) is auto.
TFtpTls TlsModeFromText(const std::string& text);
// The fingerprint trusted for `host` ([tls] trust_<host>), "" when none.
std::string TrustedFingerprint(const TIniFile& ini, const std::string& host);
std::string TrustedFingerprint(const TProfileSnapshot& ini, const std::string& host);
