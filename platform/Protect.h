// Per-user data protection (libsodium crypto_secretbox, random nonce per
// value). The key lives in "<settings folder>/tavro/protect.key", mode 0600,
// made on first use. A protected value is text: "DPAPI1:" + base64(nonce|box).
#pragma once

#include <optional>
#include <string>

std::optional<std::string> ProtectText(const std::string& clear);
// nullopt when the text is not protected, does not open (other key, altered,
// cut, not base64) or the key cannot be had. Never makes a key file: a value
// sealed under a key that is gone cannot open anyway.
// ProtectText gives nullopt when no key can be read or made; a key file that
// exists but is damaged is left as it is.
std::optional<std::string> UnprotectText(const std::string& stored);
bool IsProtectedText(const std::string& stored);
// Where the key file lives.
std::string ProtectKeyPath();
