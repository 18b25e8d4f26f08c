/*
 * Remembers, in memory only, the size and modification time a file had when its deletion failed.
 * Remember stores that stamp, Unchanged compares it with the file as it is now, and Forget drops
 * it once the file is gone.
 */
#include "app/Undeletable.h"

#include <sys/stat.h>

bool TUndeletableShortcuts::StampOf(const std::string& path, Stamp& stamp)
{
    struct stat st {};
    // stat follows symbolic links, so a link is judged by its target.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return true;
}

bool TUndeletableShortcuts::Remember(const std::string& path)
{
    Stamp now;
    if (!StampOf(path, now))
        return false;   // gone after all
    auto it = known_.find(path);
    // The same state again is no news; a changed file gets a new stamp and counts as new.
    if (it != known_.end() && it->second == now)
        return false;
    known_[path] = now;
    return true;
}

bool TUndeletableShortcuts::Unchanged(const std::string& path) const
{
    auto it = known_.find(path);
    if (it == known_.end())
        return false;
    Stamp now;
    // A file that can no longer be examined does not count as unchanged.
    return StampOf(path, now) && now == it->second;
}

void TUndeletableShortcuts::Forget(const std::string& path)
{
    known_.erase(path);
}
