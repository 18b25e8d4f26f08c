// Shortcuts the watch saw created or written to and not yet closed: a scan
// leaves them alone, as their link may not be there yet, until their writer
// closes them, or until a whole scan period has passed without a write (a
// writer that died, or a name made by a link, which no close follows).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class TWritingShortcuts {
public:
    void Written(const std::string& name, std::int64_t nowMs) { lastWriteMs_[name] = nowMs; }
    void Done(const std::string& name) { lastWriteMs_.erase(name); }
    void Clear() { lastWriteMs_.clear(); }
    // name was written to less than quietMs ago and not closed since.
    bool Open(const std::string& name, std::int64_t nowMs, std::int64_t quietMs) const;
    bool Empty() const { return lastWriteMs_.empty(); }

private:
    std::unordered_map<std::string, std::int64_t> lastWriteMs_;
};

// A name the scan looks at: "*.URL", without regard to case.
bool IsShortcutName(const std::string& name);
