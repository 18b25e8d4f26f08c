// TPrefForm: instant pickup. A change in the watch folder that leaves a
// shortcut there brings a scan about a second later, by the scan's own
// rules: none while the component is busy (it waits for the next free
// second), none when the period is 0. The period scan stays for folders
// whose changes are not reported, such as network shares; with
// [prefs] watchchanges=0 it is the only one, as designed.
#include "app/main.h"

#include "app/Settings.h"
#include "platform/Application.h"
#include "platform/Files.h"

#include <QFileSystemWatcher>
#include <QSpinBox>

namespace {

// A shortcut written in several steps is whole by then, and a burst of
// shortcuts is taken by one scan.
constexpr int ChangeScanDelayMs = 1000;

bool HoldsShortcut(const std::string& folder)
{
    TSearchRec rec;
    const bool found = FindFirst(JoinPath(folder, "*.URL"), faAnyFile, rec) == 0;
    FindClose(rec);
    return found;
}

}  // namespace

void TPrefForm::FollowWatchFolder()
{
    if (!folderWatcher_) {
        folderWatcher_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(folderWatcher_.get(), &QFileSystemWatcher::directoryChanged,
                         [this](const QString&) { CallGuarded([this] { WatchFolderChanged(); }); });
        changeScan_ = std::make_unique<QTimer>();
        changeScan_->setSingleShot(true);
        changeScan_->setInterval(ChangeScanDelayMs);
        QObject::connect(changeScan_.get(), &QTimer::timeout, [this] { CallGuarded([this] { ChangeScanDue(); }); });
    }
    const std::string folder = WatchFolder();
    // A folder removed and made again needs a new watch.
    if (folder == watchedFolder_ && !folderWatcher_->directories().isEmpty())
        return;
    if (!folderWatcher_->directories().isEmpty())
        folderWatcher_->removePaths(folderWatcher_->directories());
    watchedFolder_.clear();
    if (DirectoryExists(folder) && folderWatcher_->addPath(QString::fromUtf8(folder)))
        watchedFolder_ = folder;
}

void TPrefForm::WatchFolderChanged()
{
    // The program's own files change there too: only a shortcut is worth
    // a scan.
    if (Settings().watchChanges && sePeriod->value() > 0 && !changeScan_->isActive() && HoldsShortcut(WatchFolder()))
        changeScan_->start();
}

void TPrefForm::ChangeScanDue()
{
    if (!Queue || !Settings().watchChanges || sePeriod->value() <= 0)
        return;
    // No scan during a transfer of the design's driver: the shortcut waits
    // for the next free second.
    if (Driver->HoldsScan()) {
        changeScan_->start();
        return;
    }
    CheckNow();
}
