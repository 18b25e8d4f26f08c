#include "app/Scan.h"

#include "app/Queue.h"
#include "app/Settings.h"
#include "app/Transfer.h"
#include "app/Undeletable.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"

TScanOutcome ScanWatchFolder(const std::string& folder, int retries, TQueue& queue,
                             TUndeletableShortcuts& undeletable)
{
    TScanOutcome outcome;
    TSearchRec rec;
    if (FindFirst(JoinPath(folder, "*.URL"), faAnyFile, rec) == 0) {
        do {
            const std::string path = JoinPath(folder, rec.Name);
            // Its link was taken when it first failed to go: taking it
            // again after each download would fetch it without end.
            if (undeletable.Unchanged(path)) {
                if (DeleteFile(path))
                    undeletable.Forget(path);
                continue;
            }
            const std::string url = GetPrivateProfileStringA("InternetShortcut", "URL", "*", path);
            if (IsFtpLink(url) && url != "*") {
                if (!queue.HasRemote(url))
                    queue.Append(url, LocalNameOf(url), path, std::to_string(retries));
                else
                    outcome.log.push_back("Already in the queue: " + MaskUrlPassword(url));
                outcome.deleteAfterSave.push_back(path);
            } else if (std::optional<std::string> line = DeleteShortcut(path, undeletable)) {
                outcome.log.push_back(*line);
            }
        } while (FindNext(rec) == 0);
    }
    FindClose(rec);
    return outcome;
}

std::optional<std::string> DeleteShortcut(const std::string& path, TUndeletableShortcuts& undeletable)
{
    if (DeleteFile(path)) {
        undeletable.Forget(path);
        return std::nullopt;
    }
    if (undeletable.Remember(path))
        return "Could not delete shortcut: " + path;
    return std::nullopt;
}

std::vector<std::string> DeleteShortcuts(const std::vector<std::string>& paths, TUndeletableShortcuts& undeletable)
{
    std::vector<std::string> log;
    for (const std::string& path : paths)
        if (std::optional<std::string> line = DeleteShortcut(path, undeletable))
            log.push_back(*line);
    return log;
}
