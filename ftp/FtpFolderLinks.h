// Folder links: a link whose path ends in "/" or that carries ";type=d"
// names a remote folder, whose tree is fetched into a local folder of the
// same name ("FOLDER/SUB/name"): the names, the links of its files, and
// the local folders, never made or entered through a link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The link names a folder: its decoded path ends in "/", or ";type=d".
bool IsFolderLink(const std::string& url);
// The local name of the folder a folder link names: its last segment, or
// the host for the root.
std::string FolderLocalName(const std::string& url);

// A name reduced to a plain file name: everything up to its last "\", ":"
// or "/" goes; full stops alone become empty. What is left names a file in
// a folder, never a path out of it.
std::string PlainLocalName(const std::string& name);

// Why a name from a listing cannot be a local file or folder name, or
// empty when it can. On success `local` is the name reduced as local names
// are (PlainLocalName): nothing up to a "\" or ":" is kept.
std::string SegmentRefusal(const std::string& name, std::string& local);

// The link of a file below a folder link: the folder link without its
// ";type=d" and fragment, then the server's names of the path below it,
// each percent-encoded, joined by "/".
std::string FolderFileUrl(const std::string& folderUrl, const std::vector<std::string>& serverNames);

// A queue entry's local name that is a path below the output folder: its
// folders and its file name, each segment a safe one (SegmentRefusal gives
// nothing and changes nothing). Nothing for a plain name, or for a path
// with any other segment, which then counts as a plain name as before.
struct TTreeName {
    std::vector<std::string> folders;
    std::string name;
};
std::optional<TTreeName> TreeNameOf(const std::string& localName);
// "A/B/name" of folders and name.
std::string TreeLocalName(const std::vector<std::string>& folders, const std::string& name);

// The free-name rule: name with "x" put in front as long as a file of that
// name exists in folder (a folder of that name does not count).
std::string FreeLocalName(const std::string& folder, std::string name);

// What lies at a file's place below base, never following a link: nothing
// (or something that is no plain file), a plain file, or what bars it: a
// symbolic link there or at one of its folders, or no folder where one
// should be (`why` says which).
enum class TLocalPlace { Free, File, Barred };
TLocalPlace LocalPlaceOf(const std::string& base, const std::vector<std::string>& folders, const std::string& name,
                         std::string& why);
// A plain file at the place, or at one of its free names ("x" in front:
// where a file that changed before arrived), has `size` bytes and, when
// `seconds` is given, that modification time to the second.
bool HasLocalCopy(const std::string& base, const std::vector<std::string>& folders, const std::string& name,
                  std::int64_t size, std::optional<std::int64_t> seconds);

// Gives the file at path the server's modification time, an FTP time
// stamp (MLSD's modify fact, MDTM's reply), to the second; a stamp that is
// none changes nothing. Never through a symbolic link.
void GiveServerTime(const std::string& path, const std::string& ftpTime);

// Makes folders below base as needed (mode 0755 less the umask), never
// through a symbolic link: a segment that is one, or no folder, fails.
// Returns the full path, or nothing with `why` set.
std::optional<std::string> MakeTreeFolders(const std::string& base, const std::vector<std::string>& folders,
                                           std::string& why);
// The same walk without making anything: the folder exists as a real
// folder all the way, or nothing.
std::optional<std::string> ExistingTreeFolder(const std::string& base, const std::vector<std::string>& folders);
