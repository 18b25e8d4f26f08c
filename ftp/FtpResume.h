// Resume: a download's temporary file outlives a failed attempt and the next
// attempt continues it with REST. Beside the file lies a small sidecar that
// holds the remote size the server gave (SIZE) when the file was started; a
// file is continued only when the server's size is still that one and at
// least as large as the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The sidecar of the temporary file at path: a trailing ".part" becomes
// ".size" (so the name is no longer than the file's own), any other name
// gets ".size" added.
std::string ResumeSidecarPath(const std::string& path);
// The size recorded in the sidecar, nothing when there is none or it holds
// no decimal number.
std::optional<std::int64_t> ReadResumeSize(const std::string& sidecar);
// Records size in a sidecar made new (whatever had its name removed, never
// written through); false on failure, and then no sidecar is left.
bool WriteResumeSize(const std::string& sidecar, std::int64_t size);
// Removes the sidecar; a link is removed, never what it names.
void RemoveResumeSize(const std::string& sidecar);

// Whether a file of `have` bytes may be continued: the server gave a size,
// it is the one recorded when the file was started, and it is not smaller
// than the file.
bool MayContinue(std::int64_t have, std::optional<std::int64_t> remoteSize, std::optional<std::int64_t> recorded);
