// TPrefForm: the watch-folder scan, the download driver and the FTP
// component's events.
#include "app/main.h"

#include "app/LogCode.h"
#include "app/docode.h"
#include "components/TrayIcon.h"

#include <QLabel>

void TPrefForm::BindFtpEvents()
{
    ftpURL->OnFtpInfo = [this](TObject* s, FtpInfo i, const std::string& a) { ftpURLFtpInfo(s, i, a); };
    ftpURL->OnFtpError = [this](TObject* s, FtpError e, const std::string& a) { ftpURLFtpError(s, e, a); };
    ftpURL->OnFileReceived = [this](TObject* s) { ftpURLFileReceived(s); };
    ftpURL->OnFileStored = [this](TObject* s) { ftpURLFileStored(s); };
    ftpURL->OnFtpQuit = [this](TObject* s) { ftpURLFtpQuit(s); };
    ftpURL->OnLoggedIn = [this](TObject* s) { ftpURLLoggedIn(s); };
    ftpURL->OnFtpNeedInfo = [this](TObject* s, TFtpInfoNeeded n, std::string& v) { ftpURLFtpNeedInfo(s, n, v); };
    ftpURL->OnFtpReady = [this](TObject* s) { ftpURLFtpReady(s); };
    ftpURL->OnListingDone = [this](TObject* s) { ftpURLListingDone(s); };
}

void TPrefForm::Timer(TObject*)
{
    if (ftpURL->Busy())
        return;
    CheckNow();
}

void TPrefForm::CheckNow()
{
    // The watch-folder scan comes with the next issue.
}

void TPrefForm::ftpTimerTimer(TObject*)
{
    // The download driver comes with the next issue.
}

void TPrefForm::MoveURL()
{
    if (Queue)
        Queue->RetryOrDropHead();
    ftpTimer->SetEnabled(true);
}

void TPrefForm::ftpURLFtpInfo(TObject*, FtpInfo, const std::string&)
{
    // Comes with the next issue.
}

void TPrefForm::ftpURLFtpError(TObject*, FtpError, const std::string&)
{
    // Comes with the next issue.
}

void TPrefForm::ftpURLFileReceived(TObject*)
{
    // Comes with the next issue.
}

void TPrefForm::ftpURLFileStored(TObject*)
{
    // Comes with the next issue.
}

void TPrefForm::ftpURLFtpQuit(TObject*)
{
    DoForm->hide();
    ftpTimer->SetEnabled(true);
}

void TPrefForm::ftpURLLoggedIn(TObject*)
{
    DoForm->lDo->setText("Logged in to server");
}

void TPrefForm::ftpURLFtpNeedInfo(TObject*, TFtpInfoNeeded, std::string& value)
{
    AddToLog("need info: " + value);
}

void TPrefForm::ftpURLFtpReady(TObject*)
{
    DoForm->lDo->setText("Ready");
}

void TPrefForm::ftpURLListingDone(TObject*)
{
    DoForm->lDo->setText("Listing done");
}
