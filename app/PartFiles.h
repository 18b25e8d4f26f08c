// Part files: a download is written into a hidden file of its own in the
// output folder and renamed to its free local name only once it is
// complete, so a file under its real name is always a whole file. The part
// file is created new and never through a symbolic link; the rename never
// replaces anything.
#pragma once

#include "app/Fnv1a.h"
#include "ftp/FtpFolderLinks.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TQueue;

// ".NAME.<16 hex digits of the URL's hash>.part" for a plain local name and
// the URL as queued, its password left out (the output folder is often
// readable by others, and a hash of a guessable password gives it away):
// two links with the same file name never share one. A long NAME is
// shortened so the whole fits in 255 bytes. Empty for an empty name.
std::string PartFileName(const std::string& name, const std::string& url);
// The name earlier versions gave: the hash of the whole URL, password and
// all. Only to find such part files again.
std::string OldPartFileName(const std::string& name, const std::string& url);
// fileName has the exact form PartFileName gives.
bool IsPartFileName(const std::string& fileName);
// fileName is the sidecar of such a name (ResumeSidecarPath, ftp/FtpResume.h:
// ".NAME.<16 hex digits>.size"), which holds the server's size of the file.
bool IsPartSidecarName(const std::string& fileName);

// The driver's free-name rule, FreeLocalName: ftp/FtpFolderLinks.h.

// The folder an entry's file goes to and its plain name: a local name that
// is a path below the output folder (TreeNameOf: "FOLDER/SUB/name") goes
// into that folder; any other is reduced to a plain name in folder.
std::pair<std::string, std::string> EntryFolderAndName(const std::string& folder, const std::string& localName);

// Where the head entry is downloaded: finalPath is folder, "/" and the
// plain local name with "x" put in front as long as a file of that name
// exists; partPath the entry's part file. An empty name gives folder + "/"
// for both, which cannot be created, so the entry takes the failure path.
struct TDownloadTarget {
    std::string finalPath;
    std::string partPath;
};
TDownloadTarget DownloadTargetFor(const std::string& folder, const std::string& localName, const std::string& url);
// The entry's part file alone.
std::string PartPathFor(const std::string& folder, const std::string& localName, const std::string& url);
// The same, with whatever an earlier run left at the part file's name
// removed (a link itself, never what it points to), so the download can
// create its part file new. With `continuing`, a plain part file of one
// name and its sidecar stay for the download to continue; anything else
// there (a link, a hard link, a folder) goes.
TDownloadTarget PrepareDownload(const std::string& folder, const std::string& localName, const std::string& url,
                                bool continuing = false);

// Puts a complete part file under the free local name in its own folder:
// the data reaches the disk first, then the rename, which never replaces a
// file, a folder or a link (one that appeared meanwhile puts another "x" in
// front). On failure the part file is removed. Its sidecar goes either way.
struct TPlacedFile {
    bool ok = false;
    std::string path;   // the name taken, or the one that could not be
    int error = 0;      // errno of the failure
};
TPlacedFile PlaceCompletedPart(const std::string& partPath, const std::string& localName);
// The same for several files at once, their syncs shared: the data of every
// part file reaches the disk, then each takes its name, then each folder
// that took one is synced once. The results are in the order given.
struct TCompletedPart {
    std::string partPath;
    std::string localName;
};
std::vector<TPlacedFile> PlaceCompletedParts(const std::vector<TCompletedPart>& parts);

// Removes the part file of a download that failed, and its sidecar; a path
// that is no part file name is left alone.
void DiscardPart(const std::string& partPath);

// Gives the part files of queued entries that still carry the old name
// (OldPartFileName), and their sidecars, the present one, so they are
// continued. Only plain files with one name are renamed, never onto
// anything; run it before RemoveOrphanedParts. Returns the number renamed.
int RenameOldPartFiles(const std::string& folder, const TQueue& queue);

// Removes the part files in folder that no entry of queue owns, and their
// sidecars. Only plain files whose names have the exact form are touched;
// links are not followed. Returns the number removed.
int RemoveOrphanedParts(const std::string& folder, const TQueue& queue);
