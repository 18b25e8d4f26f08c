#include "app/InstanceLock.h"

#include "app/PrivateFiles.h"
#include "app/Settings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string LockFileName(const std::string& folder)
{
    return JoinPath(folder, "tavro.lock");
}

std::string AlreadyRunningText(const std::string& folder)
{
    return "Tavro is already running for the watch folder " + folder;
}

TInstanceLock::~TInstanceLock()
{
    Release();
}

void TInstanceLock::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

TInstanceLock::Outcome TInstanceLock::Hold(const std::string& folder)
{
    // Read access is enough for a lock, so a lock file in a folder that has
    // since turned read-only still serves. Never through a symbolic link.
    const std::string path = LockFileName(folder);
    if (fd_ >= 0 && path == path_) {
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_)
            return Outcome::Held;
    }
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, PrivateFileMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errno_ = errno;
        return Outcome::Failed;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        errno_ = known ? EINVAL : errno;
        ::close(fd);
        return Outcome::Failed;
    }
    // The same file under another spelling of the folder: a second lock of
    // this program's own would refuse this program.
    if (fd_ >= 0 && st.st_dev == dev_ && st.st_ino == ino_) {
        ::close(fd);
        return Outcome::Held;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        errno_ = errno;
        ::close(fd);
        return errno_ == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
    }
    if ((st.st_mode & 07777) != PrivateFileMode && st.st_uid == ::geteuid())
        ::fchmod(fd, PrivateFileMode);
    Release();
    fd_ = fd;
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return Outcome::Held;
}
