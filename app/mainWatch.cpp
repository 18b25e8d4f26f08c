// TPrefForm: instant pickup. The kernel reports each shortcut of the watch
// folder that was written and closed, or renamed into it; a scan follows at
// once, by the scan's own rules: none while the design's driver is busy (it
// waits for the next free second), none when the period is 0. A shortcut
// still being written is left alone until it is closed. The period scan
// stays for folders whose changes are not reported, such as network shares;
// with [prefs] watchchanges=0 it is the only one, as designed.
#include "app/main.h"

#include "app/Settings.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/FolderWatch.h"

#include <QSpinBox>

#include <algorithm>
#include <chrono>

namespace {

// While the design's driver holds the scan, it is tried again this often.
constexpr int HeldScanRetryMs = 1000;

bool HoldsShortcut(const std::string& folder)
{
    TSearchRec rec;
    const bool found = FindFirst(JoinPath(folder, "*.URL"), faAnyFile, rec) == 0;
    FindClose(rec);
    return found;
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void TPrefForm::FollowWatchFolder()
{
    if (!folderWatch_) {
        folderWatch_ = std::make_unique<TFolderWatch>();
        folderWatch_->OnChange = [this](TFolderWatch::TChange change, const std::string& name) {
            CallGuarded([&] { WatchFolderChanged(change, name); });
        };
        folderWatch_->OnBatchEnd = [this] { CallGuarded([this] { WatchBatchEnded(); }); };
        changeScan_ = std::make_unique<QTimer>();
        changeScan_->setSingleShot(true);
        QObject::connect(changeScan_.get(), &QTimer::timeout, [this] { CallGuarded([this] { ChangeScanDue(); }); });
    }
    const std::string folder = WatchFolder();
    // A folder removed and made again needs a new watch.
    if (folderWatch_->Watching() && folderWatch_->Folder() == folder)
        return;
    writing_.Clear();
    if (DirectoryExists(folder))
        folderWatch_->Watch(folder);
    else
        folderWatch_->Stop();
}

void TPrefForm::WatchFolderChanged(TFolderWatch::TChange change, const std::string& name)
{
    using C = TFolderWatch::TChange;
    if (change == C::Lost) {
        changeScanWanted_ = true;
        return;
    }
    // The program's own files change there too: only a shortcut counts.
    if (!IsShortcutName(name))
        return;
    switch (change) {
    case C::Writing:
        writing_.Written(name, NowMs());
        break;
    case C::Closed:
    case C::MovedIn:
        writing_.Done(name);
        changeScanWanted_ = true;
        break;
    case C::Gone:
        writing_.Done(name);
        break;
    case C::FolderGone:
    case C::Lost:
        break;
    }
}

void TPrefForm::WatchBatchEnded()
{
    if (!changeScanWanted_)
        return;
    changeScanWanted_ = false;
    ScanSoon();
}

void TPrefForm::ScanSoon()
{
    // A scan already due takes this shortcut too. Zero: after the events
    // the loop holds now, so a burst is one scan.
    if (Settings().watchChanges && sePeriod->value() > 0 && !changeScan_->isActive())
        changeScan_->start(0);
}

void TPrefForm::ShortcutsAtStart()
{
    // Written while no program ran: as if they had just come.
    if (HoldsShortcut(WatchFolder()))
        ScanSoon();
}

bool TPrefForm::ShortcutStillOpen(const std::string& name) const
{
    const std::int64_t quietMs = std::max(1, sePeriod->value()) * std::int64_t{1000};
    return writing_.Open(name, NowMs(), quietMs);
}

void TPrefForm::ChangeScanDue()
{
    if (!Queue || !Settings().watchChanges || sePeriod->value() <= 0)
        return;
    // No scan during a transfer of the design's driver: the shortcut waits
    // for the next free second.
    if (Driver->HoldsScan()) {
        changeScan_->start(HeldScanRetryMs);
        return;
    }
    CheckNow();
}
