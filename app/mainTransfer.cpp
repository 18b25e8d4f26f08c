// TPrefForm: the watch-folder scan, and the driver's handlers under the
// design's names. The driver (app/DownloadDriver.cpp) holds their code; the
// form feeds the progress window, the log and the tray from its events.
#include "app/main.h"

#include "app/LogCode.h"
#include "app/QueueForm.h"
#include "app/Scan.h"
#include "app/docode.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>

void TPrefForm::BindDriver()
{
    Driver->Values = [this] {
        return TDownloadValues{hcbUser->Text(), hcbPass->Text(), hcbOutDir->Text(), seTimeout->value()};
    };
    Driver->OnLog = [this](const std::string& text) { AddToLog(text); };
    Driver->OnNotify = [this](const std::string& text, bool failure) { Notify(text, failure); };
    Driver->OnToolTip = [this](const std::string& text) { tiTavro->SetToolTip(text); };
    Driver->OnStarting = [this] {
        if (!LogForm)
            return;
        if (Showlog1->isChecked())
            LogForm->ShowWindow();
        else
            LogForm->hide();
    };
    Driver->OnProgressCaption = [](const std::string& text) {
        if (DoForm)
            DoForm->setWindowTitle(QString::fromUtf8(text));
    };
    Driver->OnProgressLabel = [](const std::string& text) {
        if (DoForm)
            DoForm->lDo->setText(QString::fromUtf8(text));
    };
    Driver->OnProgressRange = [](int maximum) {
        if (DoForm)
            DoForm->pb->setMaximum(maximum);
    };
    Driver->OnProgressPosition = [](int position) {
        if (DoForm)
            DoForm->pb->setValue(position);
    };
    Driver->OnProgressShow = [this] {
        if (DoForm && Showprogress1->isChecked())
            DoForm->ShowWindow();
    };
    Driver->OnProgressHide = [] {
        if (DoForm)
            DoForm->hide();
    };
    Driver->OnSessionsChanged = [] {
        if (QueueForm)
            QueueForm->SessionChanged();
    };
}

void TPrefForm::Timer(TObject*)
{
    if (Driver->HoldsScan())
        return;
    CheckNow();
}

void TPrefForm::CheckNow()
{
    tiTavro->SetToolTip("checking for files");
    TScanOutcome scan;
    {
        // The queue files are written once per scan, however many
        // shortcuts it finds.
        struct Batch {
            TQueue& queue;
            explicit Batch(TQueue& q) : queue(q) { queue.BeginUpdate(); }
            ~Batch() { queue.EndUpdate(); }
        } batch(*Queue);
        scan = ScanWatchFolder(WatchFolder(), seRetries->value(), *Queue, undeletable_,
                               [this](const std::string& name) { return ShortcutStillOpen(name); });
        for (const std::string& line : scan.log)
            AddToLog(line);
    }
    // A shortcut whose link is in the queue goes only once the disk holds
    // that link (the queue files or their journal), so no link can be lost.
    if (queueSaved_)
        for (const std::string& line : DeleteShortcuts(scan.deleteAfterSave, undeletable_))
            AddToLog(line);
    tiTavro->SetToolTip(Driver->ToolTipText());
    if (queueSaved_ && !scan.deleteAfterSave.empty())
        Driver->PostStartNext();
    // A watch lost with its folder is taken up again once the folder is back.
    FollowWatchFolder();
}

void TPrefForm::ftpTimerTimer(TObject* Sender)
{
    Driver->ftpTimerTimer(Sender);
}

void TPrefForm::MoveURL()
{
    Driver->MoveURL();
}

void TPrefForm::ftpURLFtpInfo(TObject* Sender, FtpInfo info, const std::string& addinfo)
{
    Driver->FtpInfo(Sender, info, addinfo);
}

void TPrefForm::ftpURLFtpError(TObject* Sender, FtpError error, const std::string& addinfo)
{
    Driver->FtpError(Sender, error, addinfo);
}

void TPrefForm::ftpURLFileReceived(TObject* Sender)
{
    Driver->FileReceived(Sender);
}

void TPrefForm::ftpURLFileStored(TObject* Sender)
{
    Driver->FileStored(Sender);
}

void TPrefForm::ftpURLFtpQuit(TObject* Sender)
{
    Driver->FtpQuit(Sender);
}

void TPrefForm::ftpURLFtpIdle(TObject* Sender)
{
    Driver->FtpIdle(Sender);
}

void TPrefForm::ftpURLLoggedIn(TObject* Sender)
{
    Driver->LoggedIn(Sender);
}

void TPrefForm::ftpURLFtpNeedInfo(TObject* Sender, TFtpInfoNeeded need, std::string& value)
{
    Driver->FtpNeedInfo(Sender, need, value);
}

void TPrefForm::ftpURLFtpReady(TObject* Sender)
{
    Driver->FtpReady(Sender);
}

void TPrefForm::ftpURLListingDone(TObject* Sender)
{
    Driver->ListingDone(Sender);
}
