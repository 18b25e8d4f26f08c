/*
 * Turns digests found in link fragments, sums files and side sums into checked values, and finds
 * the one that applies to a file. Digest text that is read passes through Hex, which tests length
 * and digits and lowers the case, so digests compare as plain strings. A fragment written by
 * LinkWithChecksum is read back by ChecksumOfLink, on which ChecksumMatches relies. Malformed
 * input gives no digest rather than an error.
 */
#include "ftp/FtpSums.h"

#include "platform/FileDigest.h"
#include "platform/StringList.h"

#include <cctype>

namespace {

std::size_t HexLength(const std::string& algorithm)
{
    if (algorithm == "sha256")
        return 64;
    if (algorithm == "sha512")
        return 128;
    if (algorithm == "md5")
        return 32;
    // Marks an unknown algorithm; Hex then refuses whatever text comes with it.
    return 0;
}

std::optional<std::string> Hex(std::string text, const std::string& algorithm)
{
    // Without the empty test, an unknown algorithm's length 0 would accept empty text as a digest.
    if (text.size() != HexLength(algorithm) || text.empty())
        return std::nullopt;
    for (char& c : text) {
        // The cast matters: a negative char passed to isxdigit is undefined behaviour.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Relative(std::string name)
{
    while (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    return name;
}

}   // namespace

std::optional<TChecksum> ChecksumOfLink(const std::string& url)
{
    const std::size_t hash = url.find('#');
    if (hash == std::string::npos)
        return std::nullopt;
    const std::string fragment = url.substr(hash + 1);
    const std::size_t eq = fragment.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    // Matched by case: "#SHA256=..." has no known length and gives nothing.
    const std::string algorithm = fragment.substr(0, eq);
    if (const std::optional<std::string> hex = Hex(fragment.substr(eq + 1), algorithm))
        return TChecksum{algorithm, *hex};
    return std::nullopt;
}

std::string LinkWithChecksum(const std::string& url, const TChecksum& sum)
{
    // Without a '#', find gives npos and substr keeps the whole link; a fragment already there is
    // replaced.
    return url.substr(0, url.find('#')) + "#" + sum.algorithm + "=" + sum.hex;
}

std::optional<std::string> SumsFileAlgorithm(const std::string& name)
{
    if (name == "SHA256SUMS")
        return "sha256";
    if (name == "SHA512SUMS")
        return "sha512";
    if (name == "MD5SUMS")
        return "md5";
    return std::nullopt;
}

std::optional<std::string> SideSumAlgorithm(const std::string& name, std::string& target)
{
    for (const char* algorithm : {"sha256", "sha512", "md5"}) {
        const std::string suffix = std::string(".") + algorithm;
        // Strictly longer, so a file named just ".md5" is no side sum; target changes only on a
        // match.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            target = name.substr(0, name.size() - suffix.size());
            return algorithm;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> ParseSumsFile(const std::string& text, const std::string& algorithm)
{
    std::map<std::string, std::string> sums;
    for (const std::string& line : SplitLines(text)) {
        // BSD: "SHA256 (name) = hex".
        if (const std::size_t open = line.find(" ("), close = line.rfind(") = ");
            open != std::string::npos && close != std::string::npos && close > open) {
            // First " (" and last ") = " keep brackets in names: "MD5 (a (1).txt) = HEX" names "a
            // (1).txt".
            if (const std::optional<std::string> hex = Hex(line.substr(close + 4), algorithm))
                sums[Relative(line.substr(open + 2, close - open - 2))] = *hex;
            continue;
        }
        // coreutils: "hex  name" or "hex *name".
        const std::size_t blank = line.find(' ');
        // Guarantees that blank + 1 is a valid index and blank + 2 a valid start for substr.
        if (blank == std::string::npos || blank + 2 > line.size())
            continue;
        const std::optional<std::string> hex = Hex(line.substr(0, blank), algorithm);
        if (!hex || (line[blank + 1] != ' ' && line[blank + 1] != '*'))
            continue;
        const std::string name = Relative(line.substr(blank + 2));
        if (!name.empty())
            sums[name] = *hex;
    }
    return sums;
}

std::optional<std::string> ParseSideSum(const std::string& text, const std::string& algorithm)
{
    // With no blank, end is npos and the whole text is the word; a leading blank leaves an empty
    // word, which Hex refuses.
    const std::size_t end = text.find_first_of(" \t\r\n");
    return Hex(text.substr(0, end), algorithm);
}

bool ChecksumMatches(const std::string& path, const std::string& url)
{
    const std::optional<TChecksum> sum = ChecksumOfLink(url);
    // The file is digested only when the link gives a sum.
    return !sum || FileDigest(path, sum->algorithm) == sum->hex;
}

std::optional<TChecksum> TTreeSums::For(const std::string& path) const
{
    if (const auto it = side.find(path); it != side.end())
        return it->second;
    // From the file's own folder up to the link's.
    std::string folder = path;
    for (;;) {
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
        // For "sub/deep/f.bin" the rounds look up "f.bin" in "sub/deep", "deep/f.bin" in "sub",
        // then the whole path in "".
        const std::string below = folder.empty() ? path : path.substr(folder.size() + 1);
        for (const char* algorithm : {"sha512", "sha256", "md5"}) {
            const auto sums = folders.find({folder, algorithm});
            if (sums == folders.end())
                continue;
            if (const auto named = sums->second.find(below); named != sums->second.end())
                return TChecksum{algorithm, named->second};
        }
        // Tested after the lookup, so the link's own folder is searched too before giving up.
        if (folder.empty())
            return std::nullopt;
    }
}
