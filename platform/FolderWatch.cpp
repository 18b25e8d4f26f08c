/*
 * Turns inotify records into OnChange calls. The first Watch opens one non-blocking descriptor and
 * its notifier, which later folders reuse; when it becomes readable, ReadEvents drains it and
 * closes the batch with OnBatchEnd. wd_ ties the methods together: it names the current watch, and
 * -1 means none.
 */
#include "platform/FolderWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}   // namespace

TFolderWatch::TFolderWatch() = default;

TFolderWatch::~TFolderWatch()
{
    // The notifier goes before its descriptor is closed, so Qt never polls a closed or reused
    // number.
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

bool TFolderWatch::Watch(const std::string& folder)
{
    Stop();
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return false;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
    }
    wd_ = ::inotify_add_watch(fd_, folder.c_str(), kMask);
    if (wd_ < 0)
        return false;
    folder_ = folder;
    return true;
}

void TFolderWatch::Stop()
{
    if (fd_ >= 0 && wd_ >= 0)
        ::inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    folder_.clear();
}

void TFolderWatch::ReadEvents()
{
    // Events of a watch removed meanwhile still come; only the current
    // watch's count. Read until empty: one wake-up, one batch.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool any = false;
    for (;;) {
        // The buffer has room for 16 records with the longest name, 16 * (16 + 255 + 1) = 4352
        // bytes; an empty queue makes read return -1 and ends the loop.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            inotify_event ev;
            std::memcpy(&ev, buffer + at, sizeof ev);
            const char* namePtr = buffer + at + static_cast<ssize_t>(sizeof ev);
            // Advance before any continue below, or a skipped record would be parsed forever.
            at += static_cast<ssize_t>(sizeof ev + ev.len);
            if (ev.mask & IN_Q_OVERFLOW) {
                any = true;
                if (OnChange)
                    OnChange(TChange::Lost, std::string());
                continue;
            }
            if (ev.wd != wd_ || wd_ < 0)
                continue;
            // The kernel pads names with null bytes: "a.txt" may come with len 16, and strnlen
            // cuts it to 5.
            const std::string name = ev.len > 0 ? std::string(namePtr, ::strnlen(namePtr, ev.len)) : std::string();
            TChange change;
            if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                change = TChange::FolderGone;
                // Cleared before OnChange runs, so the handler sees Watching() as false and may
                // call Watch for another folder at once.
                wd_ = -1;
            } else if (ev.mask & IN_CLOSE_WRITE) {
                change = TChange::Closed;
            } else if (ev.mask & IN_MOVED_TO) {
                change = TChange::MovedIn;
            } else if (ev.mask & (IN_CREATE | IN_MODIFY)) {
                change = TChange::Writing;
            } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
                change = TChange::Gone;
            } else {
                continue;
            }
            any = true;
            if (OnChange)
                OnChange(change, name);
            // The watch ended and the handler set no new one, so the rest of this buffer has no
            // taker.
            if (wd_ < 0)
                break;
        }
    }
    if (any && OnBatchEnd)
        OnBatchEnd();
}
