// Profile (INI) files with Windows semantics.
//
// Section and key names are compared without case; blanks around keys and
// values are trimmed; one pair of enclosing quotes is removed on reading; the
// first occurrence wins. Writing keeps the rest of the file, creates file and
// section as needed and replaces the file atomically; the file written has
// mode 0600, as it may hold credentials. A bare file name (no
// "/") lives in the settings folder. A file larger than 16 MiB is not a
// profile: it reads as missing and is never rewritten.
#pragma once

#include "Types.h"

#include <memory>
#include <optional>
#include <string>

// $XDG_CONFIG_HOME, else ~/.config.
std::string SettingsFolder();
// The path a profile file name refers to.
std::string ProfilePath(const std::string& fileName);

// At most 1023 characters, as through a 1024-byte buffer. A null key or
// section is not supported; missing values give `defaultValue`.
std::string GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                     const std::string& defaultValue, const std::string& fileName);
// Returns false when the file system refuses the write, or when the section
// or key cannot be stored as one line (a line break or NUL, "]" in a section,
// "=" in a key or a key beginning with "["). A value holds one line: it ends
// at its first CR, LF or NUL, so it can never add keys or sections.
bool WritePrivateProfileStringA(const std::string& section, const std::string& key,
                                const std::string& value, const std::string& fileName);
// Removes every occurrence of a key in the section; false when the file
// system refuses the write.
bool DeletePrivateProfileKey(const std::string& section, const std::string& key, const std::string& fileName);

// Integer rule: text longer than two characters starting with "0x"/"0X" is
// hexadecimal, other text decimal; no number gives the default.
bool ParseProfileInteger(const std::string& text, std::int32_t& value);

// A profile file read once and kept: Refresh reads it again only when its
// size, time or identity (device and inode: an atomic replace is a new one)
// changed, one stat instead of an open and a read per value. Values read as
// GetPrivateProfileStringA gives them.
class TProfileSnapshot {
public:
    explicit TProfileSnapshot(std::string fileName);
    ~TProfileSnapshot();
    TProfileSnapshot(const TProfileSnapshot&) = delete;
    TProfileSnapshot& operator=(const TProfileSnapshot&) = delete;
    // True when the file was read (again) now.
    bool Refresh();
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    const std::string& FileName() const { return fileName_; }

private:
    struct TParsed;
    struct TStamp {
        bool exists = false;
        std::uint64_t dev = 0, ino = 0;
        std::int64_t size = 0, mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const TStamp&) const = default;
    };
    std::string fileName_;
    std::optional<TStamp> stamp_;
    std::unique_ptr<TParsed> parsed_;
};

class TIniFile : public TObject {
public:
    explicit TIniFile(const std::string& fileName) : FileName(fileName) {}
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    // Writes raise Exception("Unable to write to <file>") when refused.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void DeleteKey(const std::string& section, const std::string& key);
    const std::string FileName;
};
