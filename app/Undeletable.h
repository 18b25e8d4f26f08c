// Shortcut files the scan could not delete (read-only, a folder named like a
// shortcut), remembered for the run with their size and modification time,
// so an unchanged one is not taken again after its download.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class TUndeletableShortcuts {
public:
    // Notes that deleting path failed; true when it was not yet known in its
    // present state (the caller then says so once).
    bool Remember(const std::string& path);
    // path failed to be deleted and has not changed since.
    bool Unchanged(const std::string& path) const;
    void Forget(const std::string& path);

private:
    struct Stamp {
        std::int64_t size = -1;
        std::int64_t mtimeSec = 0;
        std::int64_t mtimeNsec = 0;
        bool operator==(const Stamp&) const = default;
    };
    static bool StampOf(const std::string& path, Stamp& stamp);
    std::map<std::string, Stamp> known_;
};
