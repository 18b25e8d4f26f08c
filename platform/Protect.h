// Per-user data protection (libsodium crypto_secretbox, random nonce per
// value). The key lives in "<settings folder>/tavro/protect.key", mode 0600,
// made on first use. A protected value is text: "DPAPI1:" + base64(nonce|box).
#pragma once

#include <optional>
#include <string>

std::optional<std::string> ProtectText(const std::string& clear);
// nullopt when the text is not protected, does not open (other key, altered)
// or the key cannot be had.
std::optional<std::string> UnprotectText(const std::string& stored);
bool IsProtectedText(const std::string& stored);
// Where the key file lives.
std::string ProtectKeyPath();
