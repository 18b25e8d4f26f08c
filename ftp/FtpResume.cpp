#include "ftp/FtpResume.h"

#include "ftp/FtpReplies.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const std::string PartSuffix = ".part";
const std::string SizeSuffix = ".size";
// A sidecar holds a number and a time, each with a line end.
constexpr std::int64_t SidecarMax = 128;
}  // namespace

std::string ResumeSidecarPath(const std::string& path)
{
    if (path.size() > PartSuffix.size() &&
        path.compare(path.size() - PartSuffix.size(), PartSuffix.size(), PartSuffix) == 0)
        return path.substr(0, path.size() - PartSuffix.size()) + SizeSuffix;
    return path + SizeSuffix;
}

TResumeRecord ReadResumeRecord(const std::string& sidecar)
{
    TResumeRecord record;
    std::string text;
    if (!ReadWholeFile(sidecar, text, SidecarMax))
        return record;
    const std::size_t end = text.find('\n');
    std::string size = text.substr(0, end);
    if (!size.empty() && size.back() == '\r')
        size.pop_back();
    if (size.empty() || size[0] < '0' || size[0] > '9')
        return record;
    record.size = ParseDecimal(size);
    if (end != std::string::npos && end + 1 < text.size()) {
        // A torn time reads as another time, so the file starts over.
        std::string modified = text.substr(end + 1);
        while (!modified.empty() && (modified.back() == '\n' || modified.back() == '\r'))
            modified.pop_back();
        if (!modified.empty())
            record.modified = modified;
    }
    return record;
}

std::optional<std::int64_t> ReadResumeSize(const std::string& sidecar)
{
    return ReadResumeRecord(sidecar).size;
}

bool WriteResumeSize(const std::string& sidecar, std::int64_t size, const std::optional<std::string>& modified)
{
    // Whatever has the name goes first (a link or a second name of another
    // file, never what it names); the sidecar is then made new. A torn
    // write leaves a number that does not match, and the file is then
    // started over, which is safe.
    ::unlink(sidecar.c_str());
    const int fd = ::open(sidecar.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    const std::string text = std::to_string(size) + "\n" + (modified ? *modified + "\n" : std::string());
    ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(sidecar.c_str());
    return ok;
}

void RemoveResumeSize(const std::string& sidecar)
{
    ::unlink(sidecar.c_str());
}

bool IsContinuableFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool MayContinue(std::int64_t have, std::optional<std::int64_t> remoteSize, std::optional<std::int64_t> recorded,
                 const std::optional<std::string>& remoteModified, const std::optional<std::string>& recordedModified)
{
    if (recordedModified && remoteModified != recordedModified)
        return false;
    return have > 0 && remoteSize && recorded && *remoteSize == *recorded && *remoteSize >= have;
}
