#include "platform/IniFiles.h"

#include "platform/Files.h"
#include "platform/StringList.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A profile file is small; a larger file (a stray download named *.URL, say)
// reads as missing instead of filling memory.
constexpr std::int64_t kMaxProfileBytes = 16 * 1024 * 1024;
// The value is read through a 1024-byte buffer with its terminating NUL.
constexpr std::size_t kMaxValueChars = 1023;
// A settings file holds the password history: only its owner reads it.
constexpr unsigned kProfileMode = 0600;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

enum class LineKind { Other, Section, Key };

struct Line {
    std::size_t begin = 0;   // first byte of the content (after a UTF-8 BOM)
    std::size_t end = 0;     // end of the content, before the line end
    std::size_t next = 0;    // first byte of the next line
    LineKind kind = LineKind::Other;
    std::string name;        // section or key, trimmed
    std::size_t valueAt = 0; // key lines: first byte after "="
};

std::vector<Line> ParseLines(const std::string& text)
{
    std::vector<Line> lines;
    std::size_t i = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    while (i < text.size()) {
        Line line;
        line.begin = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
        line.end = i;
        if (i < text.size())
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2u : 1u;
        line.next = i;

        const std::string content = Trim(text.substr(line.begin, line.end - line.begin));
        if (!content.empty() && content[0] == '[') {
            const auto close = content.find(']');
            line.kind = LineKind::Section;
            line.name = Trim(content.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else {
            const auto at = std::find(text.begin() + static_cast<std::ptrdiff_t>(line.begin),
                                      text.begin() + static_cast<std::ptrdiff_t>(line.end), '=');
            const auto eq = static_cast<std::size_t>(at - text.begin());
            if (eq < line.end) {
                line.kind = LineKind::Key;
                line.name = Trim(text.substr(line.begin, eq - line.begin));
                line.valueAt = eq + 1;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Lookup {
    int section = -1;      // first header of the section
    int lastInSection = -1; // last non-blank line of that first section
    std::vector<int> keys; // every line of the key within sections of that name
};

Lookup Find(const std::string& text, const std::vector<Line>& lines, const std::string& section,
            const std::string& key)
{
    Lookup found;
    const std::string sectionKey = CaseFoldKey(Trim(section));
    const std::string keyKey = CaseFoldKey(Trim(key));
    bool inside = false;
    bool inFirst = false;
    for (int n = 0; n < static_cast<int>(lines.size()); ++n) {
        const Line& line = lines[static_cast<std::size_t>(n)];
        if (line.kind == LineKind::Section) {
            inside = CaseFoldKey(line.name) == sectionKey;
            inFirst = inside && found.section < 0;
            if (inFirst) {
                found.section = n;
                found.lastInSection = n;
            }
            continue;
        }
        if (!inside)
            continue;
        if (inFirst && !Trim(text.substr(line.begin, line.end - line.begin)).empty())
            found.lastInSection = n;
        if (line.kind == LineKind::Key && CaseFoldKey(line.name) == keyKey)
            found.keys.push_back(n);
    }
    return found;
}

std::string ValueOf(const std::string& text, const Line& line)
{
    std::string value = text.substr(line.valueAt, line.end - line.valueAt);
    // The value was handed out as a C string: a NUL byte ends it.
    const auto nul = value.find('\0');
    if (nul != std::string::npos)
        value.resize(nul);
    value = Trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() > kMaxValueChars)
        value.resize(kMaxValueChars);
    return value;
}

bool HasLineBreakOrNul(const std::string& s)
{
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Reads the file for a change: a missing file is empty, an unreadable one
// refuses the change (it must not be replaced by a fresh file).
bool LoadForChange(const std::string& path, std::string& text)
{
    if (ReadWholeFile(path, text, kMaxProfileBytes))
        return true;
    text.clear();
    return errno == ENOENT;
}

bool IsBareName(const std::string& fileName)
{
    return fileName.find('/') == std::string::npos;
}

} // namespace

std::string SettingsFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    std::string h = home && home[0] ? home : "";
    if (h.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            h = pw->pw_dir;
    }
    return h + "/.config";
}

std::string ProfilePath(const std::string& fileName)
{
    return IsBareName(fileName) ? SettingsFolder() + "/" + fileName : fileName;
}

std::string GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                     const std::string& defaultValue, const std::string& fileName)
{
    std::string fallback = defaultValue.substr(0, kMaxValueChars);
    std::string text;
    if (!ReadWholeFile(ProfilePath(fileName), text, kMaxProfileBytes))
        return fallback;
    const auto lines = ParseLines(text);
    const Lookup found = Find(text, lines, section, key);
    if (found.keys.empty())
        return fallback;
    return ValueOf(text, lines[static_cast<std::size_t>(found.keys.front())]);
}

bool WritePrivateProfileStringA(const std::string& section, const std::string& key,
                                const std::string& value, const std::string& fileName)
{
    const std::string sectionName = Trim(section);
    const std::string keyName = Trim(key);
    // Names that would read back as another line, or as no line at all, are
    // refused rather than written into the file.
    if (HasLineBreakOrNul(sectionName) || sectionName.find(']') != std::string::npos ||
        HasLineBreakOrNul(keyName) || keyName.find('=') != std::string::npos ||
        (!keyName.empty() && keyName[0] == '[')) {
        errno = EINVAL;
        return false;
    }
    // A value holds one line: a line break must not smuggle in keys or
    // sections, so the value ends where the reader would end it.
    std::string clean = value;
    const auto brk = clean.find_first_of(std::string("\r\n\0", 3));
    if (brk != std::string::npos)
        clean.resize(brk);

    const std::string path = ProfilePath(fileName);
    if (IsBareName(fileName) && !ForceDirectories(SettingsFolder(), 0700))
        return false;
    std::string text;
    if (!LoadForChange(path, text))
        return false;
    const auto lines = ParseLines(text);
    const Lookup found = Find(text, lines, sectionName, key);
    const std::string entry = keyName + "=" + clean;
    if (!found.keys.empty()) {
        const Line& line = lines[static_cast<std::size_t>(found.keys.front())];
        text.replace(line.begin, line.end - line.begin, entry);
    } else if (found.section >= 0) {
        const Line& last = lines[static_cast<std::size_t>(found.lastInSection)];
        std::string insert = entry + "\r\n";
        if (last.next == last.end)   // the last line of the file had no line end
            insert = "\r\n" + insert;
        text.insert(last.next, insert);
    } else {
        if (!text.empty() && text.back() != '\r' && text.back() != '\n')
            text += "\r\n";
        if (!lines.empty() && !Trim(text.substr(lines.back().begin, lines.back().end - lines.back().begin)).empty())
            text += "\r\n";
        text += "[" + sectionName + "]\r\n" + entry + "\r\n";
    }
    return WriteFileAtomic(path, text, kProfileMode);
}

bool DeletePrivateProfileKey(const std::string& section, const std::string& key, const std::string& fileName)
{
    const std::string path = ProfilePath(fileName);
    std::string text;
    if (!LoadForChange(path, text))
        return false;
    const auto lines = ParseLines(text);
    const Lookup found = Find(text, lines, section, key);
    if (found.keys.empty())
        return true;
    // Every occurrence goes, so that no later duplicate surfaces instead.
    for (auto it = found.keys.rbegin(); it != found.keys.rend(); ++it) {
        const Line& line = lines[static_cast<std::size_t>(*it)];
        text.erase(line.begin, line.next - line.begin);
    }
    return WriteFileAtomic(path, text, kProfileMode);
}

bool ParseProfileInteger(const std::string& text, std::int32_t& value)
{
    const std::string s = Trim(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::uint64_t v = 0;
        for (std::size_t i = 2; i < s.size(); ++i) {
            const char c = s[i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = v * 16 + static_cast<std::uint64_t>(d);
            if (v > 0xFFFFFFFFull)
                return false;
        }
        // Eight hexadecimal digits give the 32-bit pattern: 0xFFFFFFFF is -1.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size())
        return false;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

struct TProfileSnapshot::TParsed {
    bool read = false;
    std::string text;
    std::vector<Line> lines;
};

TProfileSnapshot::TProfileSnapshot(std::string fileName) : fileName_(std::move(fileName))
{
}

TProfileSnapshot::~TProfileSnapshot() = default;

bool TProfileSnapshot::Refresh()
{
    const std::string path = ProfilePath(fileName_);
    struct stat st {};
    TStamp now;
    if (::stat(path.c_str(), &st) == 0) {
        now.exists = true;
        now.dev = static_cast<std::uint64_t>(st.st_dev);
        now.ino = static_cast<std::uint64_t>(st.st_ino);
        now.size = static_cast<std::int64_t>(st.st_size);
        now.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        now.mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    }
    if (stamp_ && *stamp_ == now && parsed_)
        return false;
    auto parsed = std::make_unique<TParsed>();
    parsed->read = now.exists && ReadWholeFile(path, parsed->text, kMaxProfileBytes);
    if (parsed->read)
        parsed->lines = ParseLines(parsed->text);
    parsed_ = std::move(parsed);
    stamp_ = now;
    return true;
}

std::string TProfileSnapshot::ReadString(const std::string& section, const std::string& key,
                                         const std::string& def) const
{
    std::string fallback = def.substr(0, kMaxValueChars);
    if (!parsed_ || !parsed_->read)
        return fallback;
    const Lookup found = Find(parsed_->text, parsed_->lines, section, key);
    if (found.keys.empty())
        return fallback;
    return ValueOf(parsed_->text, parsed_->lines[static_cast<std::size_t>(found.keys.front())]);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    return GetPrivateProfileStringA(section, key, def, FileName);
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t def) const
{
    std::int32_t value = def;
    if (!ParseProfileInteger(ReadString(section, key, ""), value))
        return def;
    return value;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (!WritePrivateProfileStringA(section, key, value, FileName))
        throw Exception("Unable to write to " + FileName);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    if (!DeletePrivateProfileKey(section, key, FileName))
        throw Exception("Unable to write to " + FileName);
}
