/*
 * Tells whether a shortcut is still being written, from its last write time, and recognises
 * shortcut names by their ending.
 */
#include "app/WritingShortcuts.h"

#include <cctype>

bool TWritingShortcuts::Open(const std::string& name, std::int64_t nowMs, std::int64_t quietMs) const
{
    const auto it = lastWriteMs_.find(name);
    // Strictly less: with quietMs 5000, a write 5000 ms ago no longer counts as open.
    return it != lastWriteMs_.end() && nowMs - it->second < quietMs;
}

bool IsShortcutName(const std::string& name)
{
    static constexpr char ext[] = ".url";
    constexpr std::size_t n = sizeof ext - 1;
    if (name.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i])
            return false;
    return true;
}
