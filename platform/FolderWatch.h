// Changes to the names of one folder, as the kernel reports them (inotify):
// a file written and closed, one renamed into the folder, one created or
// written to (still open, perhaps), one removed or renamed away, and the
// folder itself gone. Delivered from the loop, a batch per wake-up.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

class TFolderWatch {
public:
    // Lost: the kernel's queue overflowed, and some changes went unsaid.
    enum class TChange { Closed, MovedIn, Writing, Gone, FolderGone, Lost };

    TFolderWatch();
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Watches folder instead of the one before; false when the kernel
    // refuses (no such folder, no watches left): nothing is watched then.
    bool Watch(const std::string& folder);
    void Stop();
    bool Watching() const { return wd_ >= 0; }
    const std::string& Folder() const { return folder_; }

    // A name of the folder and what happened to it (an empty name with
    // FolderGone and Lost). Called in the kernel's order; the last call of a batch
    // is followed by OnBatchEnd.
    std::function<void(TChange, const std::string& name)> OnChange;
    std::function<void()> OnBatchEnd;

private:
    void ReadEvents();

    int fd_ = -1;
    int wd_ = -1;
    std::string folder_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
