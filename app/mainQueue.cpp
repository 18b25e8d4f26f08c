// TPrefForm: the queue window's actions and the desktop notifications.
#include "app/main.h"

#include "app/PartFiles.h"
#include "app/QueueForm.h"
#include "app/QueueModel.h"
#include "app/Transfer.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Application.h"
#include "platform/OutputLines.h"

#include <QAction>
#include <QDesktopServices>
#include <QUrl>

#include <cstdio>

// Ties the queue window to the driver and delivers notifications. The window's callbacks pass an
// entry's index to the form's methods, which hand it to Driver and return its result; the
// callbacks drop that result. The lambdas hold this form, so it must outlive their use.
void TPrefForm::BindQueueForm(TQueueForm& form)
{
    form.Model->Session = [this](int row) { return Driver->QueueSession(row); };
    form.OnRemove = [this](int index) { RemoveQueueEntry(index); };
    form.OnMoveToTop = [this](int index) { MoveQueueEntryToTop(index); };
    form.OnRetryNow = [this](int index) { RetryQueueEntryNow(index); };
    form.OnOpenFolder = [this] { OpenOutputFolder(); };
    form.OnLinks = [this](const std::vector<std::string>& links) { AddLinks(links); };
}

bool TPrefForm::RemoveQueueEntry(int index)
{
    return Driver->Remove(index);
}

bool TPrefForm::MoveQueueEntryToTop(int index)
{
    return Driver->MoveToTop(index);
}

bool TPrefForm::RetryQueueEntryNow(int index)
{
    return Driver->RetryNow(index);
}

void TPrefForm::OpenOutputFolder()
{
    // fromLocalFile takes the text as a path, so a '#' or '?' in a folder name is not read as part
    // of a URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(hcbOutDir->Text())));
}

void TPrefForm::Notify1Click(TObject*)
{
    Notify1->setChecked(!Notify1->isChecked());
}

void TPrefForm::Notify(const std::string& text, bool failure)
{
    // The mark gates failures as well as news, headless or not.
    if (!Notify1->isChecked())
        return;
    if (Headless) {
        // The lines the program prints anyway: news on standard output,
        // failures on standard error.
        if (failure) {
            // Earlier news goes out first, so the failure follows it when both streams share a
            // terminal.
            FlushOutputLines();
            std::fprintf(stderr, "%s: %s\n", Application->Title.c_str(), text.c_str());
            std::fflush(stderr);
        } else {
            WriteOutputLine(text);
        }
        return;
    }
    tiTavro->ShowMessage("Tavro", text);
}
