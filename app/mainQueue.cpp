// TPrefForm: the queue window's actions and the desktop notifications.
#include "app/main.h"

#include "app/PartFiles.h"
#include "app/QueueForm.h"
#include "app/QueueModel.h"
#include "app/Transfer.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Application.h"

#include <QAction>
#include <QDesktopServices>
#include <QUrl>

#include <cstdio>

TQueueSession TPrefForm::QueueSession() const
{
    TQueueSession session;
    session.running = entryInSession_ && sessionPhase_ == TSessionPhase::Running;
    session.bytes = ftpURL->BytesTransferred();
    session.expected = ExpectedSize;
    session.sizeKnown = sizeAnnounced_;
    return session;
}

void TPrefForm::BindQueueForm(TQueueForm& form)
{
    form.Model->Session = [this] { return QueueSession(); };
    form.OnRemove = [this](int index) { RemoveQueueEntry(index); };
    form.OnMoveToTop = [this](int index) { MoveQueueEntryToTop(index); };
    form.OnRetryNow = [this](int index) { RetryQueueEntryNow(index); };
    form.OnOpenFolder = [this] { OpenOutputFolder(); };
    form.OnLinks = [this](const std::vector<std::string>& links) { AddLinks(links); };
}

bool TPrefForm::RemoveQueueEntry(int index)
{
    if (!Queue || index < 0 || index >= Queue->Count())
        return false;
    const std::string remote = Queue->RemoteList[index];
    const std::string local = Queue->LocalList[index];
    if (index == 0 && entryInSession_) {
        // The session ends first, and nothing of it is charged to any
        // entry: the one it downloaded is gone, the next was never tried.
        entryInSession_ = false;
        ftpURL->CancelSession();
    }
    Queue->RemoveAt(index);
    DiscardPart(DownloadTargetFor(hcbOutDir->Text(), local, remote).partPath);
    AddToLog("Removed from the queue: " + MaskUrlPassword(remote));
    ftpTimer->SetEnabled(true);
    return true;
}

bool TPrefForm::MoveQueueEntryToTop(int index)
{
    if (!Queue)
        return false;
    // The entry being downloaded keeps the head until its session ends.
    const int top = entryInSession_ ? 1 : 0;
    if (index <= top)
        return false;
    return Queue->MoveTo(index, top);
}

bool TPrefForm::RetryQueueEntryNow(int index)
{
    return Queue && Queue->RetryNow(index);
}

void TPrefForm::OpenOutputFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(hcbOutDir->Text())));
}

void TPrefForm::Notify1Click(TObject*)
{
    Notify1->setChecked(!Notify1->isChecked());
}

void TPrefForm::Notify(const std::string& text, bool failure)
{
    if (!Notify1->isChecked())
        return;
    if (Headless) {
        // The lines the program prints anyway: news on standard output,
        // failures on standard error.
        if (failure)
            std::fprintf(stderr, "%s: %s\n", Application->Title.c_str(), text.c_str());
        else
            std::printf("%s\n", text.c_str());
        std::fflush(failure ? stderr : stdout);
        return;
    }
    tiTavro->ShowMessage("Tavro", text);
}
