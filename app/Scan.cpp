/*
 * Moves FTP links from the shortcut files of a folder into the queue. ScanWatchFolder deletes
 * refused and non-FTP shortcuts itself, but returns those whose links are queued in
 * deleteAfterSave, a list for DeleteShortcuts once the queue is saved. TUndeletableShortcuts
 * carries failed deletions from one scan to the next, so a shortcut that stays behind is not taken
 * again.
 */
#include "app/Scan.h"

#include "app/FolderLinks.h"
#include "app/Queue.h"
#include "app/Settings.h"
#include "app/Shortcuts.h"
#include "app/Transfer.h"
#include "app/Undeletable.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"

TScanOutcome ScanWatchFolder(const std::string& folder, int retries, TQueue& queue, TUndeletableShortcuts& undeletable,
                             const std::function<bool(const std::string& name)>& stillOpen)
{
    TScanOutcome outcome;
    TSearchRec rec;
    if (FindFirst(JoinPath(folder, "*.URL"), faAnyFile, rec) == 0) {
        do {
            // Being written: its link may not be there yet.
            if (stillOpen && stillOpen(rec.Name))
                continue;
            const std::string path = JoinPath(folder, rec.Name);
            // Its link was taken when it first failed to go: taking it
            // again after each download would fetch it without end.
            if (undeletable.Unchanged(path)) {
                if (DeleteFile(path))
                    undeletable.Forget(path);
                // In a do-while, continue goes to the FindNext test, so the next entry is still
                // fetched.
                continue;
            }
            // "*" comes back for a shortcut without a URL value; it counts as no FTP link and ends
            // in the deleting branch below.
            const std::string url = GetPrivateProfileStringA("InternetShortcut", "URL", "*", path);
            const bool ftp = IsFtpLink(url) && url != "*";
            // One that can never be downloaded would only spend its retries.
            if (const std::string why = ftp ? LinkRefusal(url) : std::string(); !why.empty()) {
                outcome.log.push_back(LinkRefusedLine(url, why));
                if (std::optional<std::string> line = DeleteShortcut(path, undeletable))
                    outcome.log.push_back(*line);
            } else if (ftp) {
                if (!queue.HasRemote(url))
                    queue.Append(url, QueueLocalNameOf(url), path, std::to_string(retries));
                else
                    outcome.log.push_back("Already in the queue: " + MaskUrlPassword(url));
                // A link queued before goes here too, as its shortcut has nothing more to give.
                outcome.deleteAfterSave.push_back(path);
            } else if (std::optional<std::string> line = DeleteShortcut(path, undeletable)) {
                // The condition above has already tried the deletion; a line comes back only for a
                // failure not yet remembered.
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
        // A later shortcut under the same path must not be taken for the one that failed.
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
