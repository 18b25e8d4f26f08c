// Resume: a download's temporary file outlives a failed attempt and the next
// attempt continues it with REST. Beside the file lies a small sidecar that
// holds the remote size the server gave (SIZE) when the file was started,
// and its modification time (MDTM) when it gave one; a file is continued
// only when the server's size is still that one and at least as large as
// the file, and its time, when both are known, the one recorded: a file
// replaced by another of the same size is not spliced onto the old one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The sidecar of the temporary file at path: a trailing ".part" becomes
// ".size" (so the name is no longer than the file's own), any other name
// gets ".size" added.
std::string ResumeSidecarPath(const std::string& path);
// What a sidecar holds: the size on its first line, the time, as MDTM gave
// it, on the second (sidecars of earlier versions have none).
struct TResumeRecord {
    std::optional<std::int64_t> size;     // nothing: no sidecar, or no decimal number
    std::optional<std::string> modified;
};
TResumeRecord ReadResumeRecord(const std::string& sidecar);
std::optional<std::int64_t> ReadResumeSize(const std::string& sidecar);
// Records size and time in a sidecar made new (whatever had its name
// removed, never written through); false on failure, and then no sidecar
// is left.
bool WriteResumeSize(const std::string& sidecar, std::int64_t size,
                     const std::optional<std::string>& modified = std::nullopt);
// Removes the sidecar; a link is removed, never what it names.
void RemoveResumeSize(const std::string& sidecar);

// Whether the file at path can be continued at all: a plain file with one
// name (a second name, a hard link, could be another file's), not followed
// if it is a link. False when nothing is there.
bool IsContinuableFile(const std::string& path);

// Whether a file of `have` bytes may be continued: the server gave a size,
// it is the one recorded when the file was started, and it is not smaller
// than the file. A time recorded must be given again, unchanged; with none
// recorded (the server gave none, or an earlier version wrote the sidecar)
// the size alone decides.
bool MayContinue(std::int64_t have, std::optional<std::int64_t> remoteSize, std::optional<std::int64_t> recorded,
                 const std::optional<std::string>& remoteModified = std::nullopt,
                 const std::optional<std::string>& recordedModified = std::nullopt);
