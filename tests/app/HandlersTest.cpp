// The transfer handlers' texts on the progress window and in the log.
#include "tests/app/AppTestEnv.h"

#include "ftp/FtpNames.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>

namespace {

using Handlers = AppTest;

TEST_F(Handlers, SizeAnnouncement)
{
    struct Case {
        const char* size;
        const char* label;   // nullptr: unchanged
        int maximum;
        const char* logged;  // nullptr: nothing
    };
    const std::vector<Case> cases = {
        {"1234567", " 0 out of 1234567 bytes transferred", 12345, nullptr},
        {"1234", " 0 out of 1234 bytes transferred", 12, nullptr},
        {"abc", nullptr, 12, "Problem with filesize: abc"},
        {"6553599", " 0 out of 6553599 bytes transferred", 65535, nullptr},
        // Too large for the bar's designed scale: reported as designed, and
        // scaled to fit.
        {"6553600", " 0 out of 6553600 bytes transferred", 64887, "Problem with filesize: 6553600"},
        {"5000000000", " 0 out of 5000000000 bytes transferred", 65534, "Problem with filesize: 5000000000"},
        {"x1", nullptr, 65534, "Problem with filesize: x1"},
    };
    Start();
    PrefForm->Showprogress1->setChecked(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QString before = DoForm->lDo->text();
        const int lines = static_cast<int>(LogForm->Lines().size());
        PrefForm->ftpURLFtpInfo(PrefForm->ftpURL, ftpiFileSize, c.size);
        EXPECT_EQ(DoForm->lDo->text(), c.label ? QString(c.label) : before);
        EXPECT_EQ(DoForm->pb->maximum(), c.maximum);
        std::vector<std::string> log = LogForm->Lines();
        if (c.logged) {
            ASSERT_EQ(static_cast<int>(log.size()), lines + 1);
            EXPECT_EQ(log.back(), c.logged);
        } else {
            EXPECT_EQ(static_cast<int>(log.size()), lines);
        }
        EXPECT_FALSE(DoForm->isVisible()) << "Show progress is off";
    }
    PrefForm->Showprogress1->setChecked(true);
    PrefForm->ftpURLFtpInfo(PrefForm->ftpURL, ftpiFileSize, "10");
    EXPECT_TRUE(DoForm->isVisible());
}

TEST_F(Handlers, LabelsAndLogLines)
{
    Start();
    struct Case {
        FtpInfo info;
        const char* addinfo;
        const char* label;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {ftpiConnected, "127.0.0.1", "Connected to server", nullptr},
        {ftpiResolving, "host.example", "Resolving host.example", nullptr},
        {ftpiResolving, "me:secret@host", "Resolving me:***@host", nullptr},
        {ftpiResolved, "10.0.0.1", "Resolved: 10.0.0.1", nullptr},
        {ftpiTransferDone, "Transfer done", "Transfer completed", nullptr},
        {ftpiLoggedIn, "Logged in", "Logged In to server", nullptr},
        {ftpiDisconnected, "Disconnected", nullptr, "server disconnected"},
        {ftpiReceived, "220 hello\r\n", nullptr, "220 hello\r\n"},
        {ftpiSent, "USER u\r\n", nullptr, "USER u\r\n"},
        {ftpiBusy, "", nullptr, nullptr},
        {ftpiListingLine, "x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(InfoName(c.info));
        const QString before = DoForm->lDo->text();
        const std::size_t lines = LogForm->Lines().size();
        PrefForm->ftpURLFtpInfo(PrefForm->ftpURL, c.info, c.addinfo);
        EXPECT_EQ(DoForm->lDo->text(), c.label ? QString(c.label) : before);
        if (c.logged) {
            ASSERT_EQ(LogForm->Lines().size(), lines + 1);
            EXPECT_EQ(LogForm->Lines().back(), c.logged);
        } else {
            EXPECT_EQ(LogForm->Lines().size(), lines);
        }
    }
    PrefForm->ftpURLLoggedIn(nullptr);
    EXPECT_EQ(DoForm->lDo->text(), "Logged in to server");
    PrefForm->ftpURLFtpReady(nullptr);
    EXPECT_EQ(DoForm->lDo->text(), "Ready");
    PrefForm->ftpURLListingDone(nullptr);
    EXPECT_EQ(DoForm->lDo->text(), "Listing done");
    std::string value;
    PrefForm->ftpURLFtpNeedInfo(nullptr, ftpnUserPassword, value);
    EXPECT_EQ(LogForm->Lines().back(), "need info: ");
    EXPECT_EQ(value, "");
}

TEST_F(Handlers, QuitHidesTheProgressWindowAndArms)
{
    Start();
    DoForm->show();
    // Disarmed as during a download, so that the check below shows the quit handler arming it.
    PrefForm->ftpTimer->SetEnabled(false);
    PrefForm->ftpURLFtpQuit(nullptr);
    EXPECT_FALSE(DoForm->isVisible());
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
}

TEST_F(Handlers, AnErrorOutsideADownloadChargesNoEntry)
{
    Start();
    // The entry has no retries left, so being charged for a failure would drop it. A count of 1
    // therefore proves that it was not charged.
    PrefForm->Queue->Append("ftp://h/a", "a", "/w/a.URL", "0");
    PrefForm->ftpTimer->SetEnabled(false);
    PrefForm->ftpURLFtpError(nullptr, ftpeLoginDenied, "Error");
    EXPECT_EQ(LogForm->Lines().back(), "Access to the server was denied at login ");
    EXPECT_EQ(PrefForm->Queue->Count(), 1);
    // The error handler arms the driver again, or the queue would stand still after a failure.
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
    // A failed command arrives as an info event instead of an error, and it must spare the entry
    // too.
    PrefForm->ftpURLFtpInfo(nullptr, ftpiCommandFailed, "");
    EXPECT_EQ(LogForm->Lines().back(), "permission denied. ");
    EXPECT_EQ(PrefForm->Queue->Count(), 1);
}

}  // namespace
