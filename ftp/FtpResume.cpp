#include "ftp/FtpResume.h"

#include "ftp/FtpReplies.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
const std::string PartSuffix = ".part";
const std::string SizeSuffix = ".size";
// A sidecar holds one number and a line end.
constexpr std::int64_t SidecarMax = 64;
}  // namespace

std::string ResumeSidecarPath(const std::string& path)
{
    if (path.size() > PartSuffix.size() &&
        path.compare(path.size() - PartSuffix.size(), PartSuffix.size(), PartSuffix) == 0)
        return path.substr(0, path.size() - PartSuffix.size()) + SizeSuffix;
    return path + SizeSuffix;
}

std::optional<std::int64_t> ReadResumeSize(const std::string& sidecar)
{
    std::string text;
    if (!ReadWholeFile(sidecar, text, SidecarMax))
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    return ParseDecimal(text);
}

bool WriteResumeSize(const std::string& sidecar, std::int64_t size)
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
    const std::string text = std::to_string(size) + "\n";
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

bool MayContinue(std::int64_t have, std::optional<std::int64_t> remoteSize, std::optional<std::int64_t> recorded)
{
    return have > 0 && remoteSize && recorded && *remoteSize == *recorded && *remoteSize >= have;
}
