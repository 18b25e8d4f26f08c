// The digest of a file's bytes (SHA-256, SHA-512 or MD5), for the check of
// a download against the sum its server publishes.
#pragma once

#include <optional>
#include <string>

// Lower-case hex of the file's digest by "sha256", "sha512" or "md5";
// nothing for another algorithm or a file that cannot be read.
std::optional<std::string> FileDigest(const std::string& path, const std::string& algorithm);
