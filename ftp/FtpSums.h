// Checksums of downloads: the sums files a folder offers (SHA256SUMS,
// SHA512SUMS, MD5SUMS, NAME.sha256, NAME.sha512, NAME.md5), the digest a
// link carries in its fragment ("#sha256=HEX", never sent to the server, so
// it stays with the entry in the queue files), and the check of a file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct TChecksum {
    std::string algorithm;   // "sha256", "sha512", "md5"
    std::string hex;         // lower case
    bool operator==(const TChecksum&) const = default;
};

// The digest in a link's fragment: "#sha256=HEX" (or sha512, md5), HEX of
// the algorithm's length. Nothing for any other fragment or none.
std::optional<TChecksum> ChecksumOfLink(const std::string& url);
// The link with that fragment (a link without one of its own).
std::string LinkWithChecksum(const std::string& url, const TChecksum& sum);

// A folder's sums file: SHA256SUMS, SHA512SUMS, MD5SUMS; the algorithm.
std::optional<std::string> SumsFileAlgorithm(const std::string& name);
// A file's own sum beside it: NAME.sha256, NAME.sha512, NAME.md5; the
// algorithm and NAME.
std::optional<std::string> SideSumAlgorithm(const std::string& name, std::string& target);

// The lines of a sums file: "HEX  NAME", "HEX *NAME" (the coreutils
// forms) or "ALG (NAME) = HEX" (the BSD form); NAME relative to the sums
// file's folder, "./" in front allowed. Lines of another form, or a HEX of
// another length, are left out. Name to digest.
std::map<std::string, std::string> ParseSumsFile(const std::string& text, const std::string& algorithm);
// A side sum: its first word is the digest.
std::optional<std::string> ParseSideSum(const std::string& text, const std::string& algorithm);

// The file at path has the digest the link's fragment gives; true for a
// link that gives none.
bool ChecksumMatches(const std::string& path, const std::string& url);

// Which sum checks a file of a listed tree: its own side sum first, then the
// sums file of its folder, then of each folder above it up to the link's
// folder (in each folder SHA512SUMS, then SHA256SUMS, then MD5SUMS).
// `path` is the file's path below the link's folder ("sub/f.bin"); `side`
// maps a file's path to its side sum, `folders` a folder's path ("" for the
// link's own) and algorithm to its sums file's lines.
struct TTreeSums {
    std::map<std::string, TChecksum> side;
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> folders;
    std::optional<TChecksum> For(const std::string& path) const;
};
