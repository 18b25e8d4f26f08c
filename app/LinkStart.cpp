#include "app/LinkStart.h"

#include "app/InstanceLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A started program normally holds the folder well within a second.
constexpr std::chrono::seconds StartWait{10};

std::string WaitText(const std::string& folder, std::size_t links)
{
    return std::string(links == 1 ? "the link waits" : "the links wait") + " in " + folder +
           " for the next start of Tavro";
}

// The process holds a flock on the file: a line of /proc/locks such as
// "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953253 0 EOF". Read rather than
// probed, so the starting program never meets a lock of ours.
bool HoldsFlock(pid_t pid, ino_t inode)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long owner = 0;
        if (!(fields >> number >> kind >> mode >> access >> owner >> device) || kind != "FLOCK")
            continue;
        const std::size_t colon = device.rfind(':');
        if (owner == pid && colon != std::string::npos &&
            device.substr(colon + 1) == std::to_string(static_cast<unsigned long long>(inode)))
            return true;
    }
    return false;
}

ino_t LockInode(const std::string& folder)
{
    struct stat st {};
    return ::stat(LockFileName(folder).c_str(), &st) == 0 ? st.st_ino : 0;
}

// Starts the program in its own session, its standard files on /dev/null:
// it outlives this call and holds no terminal or pipe of the caller's.
pid_t Spawn(const std::vector<std::string>& args, int& error)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    error = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return error == 0 ? pid : -1;
}

}  // namespace

bool FolderHeld(const std::string& folder)
{
    // No lock file: no program has ever held the folder. A shared lock is
    // refused while a program holds its exclusive one.
    const int fd = ::open(LockFileName(folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string StartForLinks(const std::string& program, const std::string& folder,
                          const std::optional<std::string>& watchGiven, bool display, std::size_t links)
{
    // Two calls at once start one program: the second waits here until the
    // first one's program holds the folder, and then finds it held.
    const int serial = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (serial >= 0)
        while (::flock(serial, LOCK_EX) != 0 && errno == EINTR) {
        }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{serial};

    if (FolderHeld(folder))
        return std::string();
    if (!display)
        return "Tavro is not running; " + WaitText(folder, links);
    std::vector<std::string> args = {program, "--tray"};
    if (watchGiven) {
        args.push_back("--watch");
        args.push_back(*watchGiven);
    }
    int error = 0;
    const pid_t pid = Spawn(args, error);
    if (pid < 0)
        return "cannot start " + program + ": " + std::strerror(error) + "; " + WaitText(folder, links);
    const auto until = std::chrono::steady_clock::now() + StartWait;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return "Tavro did not start (exit status " + std::to_string(code) + "); " + WaitText(folder, links);
        }
        const ino_t inode = LockInode(folder);
        if (inode != 0 && HoldsFlock(pid, inode))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "Tavro was not running; started it in the tray (process " + std::to_string(pid) + ")";
}
