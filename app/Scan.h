// The watch-folder scan over plain inputs, with no form or window: the
// folder, the retries of a new entry, the queue and the run's memory of
// shortcuts that could not be deleted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TQueue;
class TUndeletableShortcuts;

struct TScanOutcome {
    // Shortcuts whose link is in the queue (taken now, or there already):
    // deleted only once the queue files hold that link, so none is lost.
    std::vector<std::string> deleteAfterSave;
    // Lines for the log, in the order they arose.
    std::vector<std::string> log;
};

// Looks at every "*.URL" entry of folder in the order the system lists
// them. An FTP link not yet queued is appended with retries; a shortcut
// holding none, or a link that can never be downloaded (LinkRefusal, said
// in the log), is deleted at once; one that could not be deleted before
// and has not changed is only tried again, never taken; one whose name
// stillOpen holds is left for a later scan. Run it between the queue's
// BeginUpdate and EndUpdate, so the queue files are written once.
TScanOutcome ScanWatchFolder(const std::string& folder, int retries, TQueue& queue, TUndeletableShortcuts& undeletable,
                             const std::function<bool(const std::string& name)>& stillOpen = {});

// Deletes a shortcut the scan has looked at. A failure is remembered; the
// line for the log comes back when the shortcut is new to that memory in
// its present state, so each is said once.
std::optional<std::string> DeleteShortcut(const std::string& path, TUndeletableShortcuts& undeletable);
// The same for each path in turn; the lines for the log.
std::vector<std::string> DeleteShortcuts(const std::vector<std::string>& paths, TUndeletableShortcuts& undeletable);
