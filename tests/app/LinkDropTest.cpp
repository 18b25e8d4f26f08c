// Links in dropped and pasted data, and the preferences window taking them:
// a drop, a paste where no box takes text, a drop or paste onto a box.
#include "tests/app/AppTestEnv.h"

#include "app/LinkDrop.h"
#include "app/QueueForm.h"
#include "components/Hstcbo.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

TEST(LinksFromMime, UriListLinesAndTextWordsThatAreFtpLinksAsGiven)
{
    struct Case {
        const char* format;
        QByteArray data;
        std::vector<std::string> links;
    };
    const std::vector<Case> cases = {
        {"text/uri-list", "# from a browser\r\nftp://h/a%20b.txt\r\nhttp://h/web\r\nftp://h/C.TXT;type=a\r\n",
         {"ftp://h/a%20b.txt", "ftp://h/C.TXT;type=a"}},
        {"text/uri-list", "ftp://u:p@h/x", {"ftp://u:p@h/x"}},
        {"text/uri-list", "file:///home/me/a.URL\r\n", {}},
        {"text/plain", "see ftp://h/one and\nftp://h/two\tor http://h/three", {"ftp://h/one", "ftp://h/two"}},
        {"text/plain", "just words", {}},
        {"text/plain", "ftp:broken", {"ftp:broken"}},
        {"text/plain", "FTP://Host/A%41.TXT", {"FTP://Host/A%41.TXT"}},
    };
    for (const Case& c : cases) {
        QMimeData mime;
        mime.setData(c.format, c.data);
        EXPECT_EQ(LinksFromMime(mime), c.links) << c.data.toStdString();
    }
    // A list without ftp links next to text with one: the text's.
    QMimeData both;
    both.setData("text/uri-list", "http://h/a\r\n");
    both.setText("ftp://h/b");
    EXPECT_EQ(LinksFromMime(both), std::vector<std::string>{"ftp://h/b"});
}

// Links of other schemes, which a drop or paste tells of rather than takes.
TEST(ForeignLinksFromMime, OtherSchemesOnlyAndAsGiven)
{
    struct Case {
        const char* format;
        QByteArray data;
        std::vector<std::string> links;
    };
    const std::vector<Case> cases = {
        {"text/uri-list", "http://h/web\r\nftp://h/a\r\nhttps://u:p@h/x\r\n", {"http://h/web", "https://u:p@h/x"}},
        {"text/plain", "see http://h/one, ftps://h/two and sftp://h/three", {"http://h/one,", "sftp://h/three"}},
        {"text/plain", "just words, a/b://c and ://x", {}},
        {"text/plain", "ftp://h/only", {}},
    };
    for (const Case& c : cases) {
        QMimeData mime;
        mime.setData(c.format, c.data);
        EXPECT_EQ(ForeignLinksFromMime(mime), c.links) << c.data.toStdString();
    }
}

class LinkDrop : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        watch = UseWatchFolder();
        // No scan takes the shortcuts away while the test looks at them.
        Set("prefs", "period", "0");
        Start();
        PrefForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(PrefForm));
    }
    // Every shortcut's link, in name order.
    std::vector<std::string> Shortcuts() const
    {
        std::vector<std::string> links;
        for (const std::string& name : Entries(watch))
            if (MatchesMask(name, "*.URL"))
                links.push_back(GetPrivateProfileStringA("InternetShortcut", "URL", "*", watch + "/" + name));
        return links;
    }
    // Drags mime over target and drops it there; whether the drop was taken.
    static bool Drop(QWidget* target, QMimeData* mime)
    {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    std::string watch;
};

TEST_F(LinkDrop, ADropOntoTheWindowWritesAShortcutPerLink)
{
    auto* mime = new QMimeData;
    mime->setData("text/uri-list", "ftp://h/a.txt\r\nftp://u:pw@h/b.txt\r\n");
    EXPECT_TRUE(Drop(PrefForm, mime));
    EXPECT_EQ(Shortcuts(), (std::vector<std::string>{"ftp://h/a.txt", "ftp://u:pw@h/b.txt"}));
    std::string log;
    for (const std::string& line : LogForm->Lines())
        log += line + "\n";
    EXPECT_NE(log.find("Link added: ftp://u:***@h/b.txt"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw"), std::string::npos) << log;

    // Nothing to take: the drop is not accepted and nothing is written, but
    // the log says why.
    auto* web = new QMimeData;
    web->setData("text/uri-list", "http://me:pw@h/c.txt\r\n");
    EXPECT_FALSE(Drop(PrefForm, web));
    EXPECT_EQ(Shortcuts().size(), 2u);
    EXPECT_EQ(Logged("Not an ftp:// link: http://me:***@h/c.txt"), 1);
    delete mime;
    delete web;
}

TEST_F(LinkDrop, ARefusedLinkIsSaidAndNothingIsWritten)
{
    PresentedErrors errors;
    auto* mime = new QMimeData;
    mime->setText("ftp://h/a.txt ftp://h:99999/b.txt");
    EXPECT_TRUE(Drop(PrefForm, mime));
    EXPECT_TRUE(Shortcuts().empty());
    EXPECT_TRUE(errors.messages.empty()) << "not inside the drop";
    ASSERT_TRUE(PumpUntil([&] { return !errors.messages.empty(); }, 5000));
    EXPECT_EQ(errors.Joined(), "Link refused: ftp://h:99999/b.txt: The port must be a number from 1 to 65535\n");
    delete mime;
}

TEST_F(LinkDrop, ADropOrPasteOfLinksOntoAFolderBoxWritesShortcutsAndLeavesTheBox)
{
    const std::string before = PrefForm->hcbWatch->Text();
    auto* mime = new QMimeData;
    mime->setText("ftp://h/dropped.txt");
    EXPECT_TRUE(Drop(PrefForm->hcbWatch->lineEdit(), mime));
    EXPECT_EQ(PrefForm->hcbWatch->Text(), before);
    delete mime;

    QApplication::clipboard()->setText("ftp://h/pasted.txt");
    PrefForm->hcbWatch->setFocus();
    QTest::keyClick(PrefForm->hcbWatch->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(PrefForm->hcbWatch->Text(), before);
    EXPECT_EQ(Shortcuts(), (std::vector<std::string>{"ftp://h/dropped.txt", "ftp://h/pasted.txt"}));

    // Text that holds no link is pasted into the box as always.
    QApplication::clipboard()->setText("/srv/in");
    PrefForm->hcbWatch->lineEdit()->clear();
    QTest::keyClick(PrefForm->hcbWatch->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(PrefForm->hcbWatch->Text(), "/srv/in");
    EXPECT_EQ(Shortcuts().size(), 2u);
}

TEST_F(LinkDrop, APasteWhereNoBoxTakesTextWritesAShortcut)
{
    QApplication::clipboard()->setText("ftp://h/p.txt");
    PrefForm->bbShowLog->setFocus();
    QTest::keyClick(PrefForm->bbShowLog, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Shortcuts(), std::vector<std::string>{"ftp://h/p.txt"});
    // A web link pasted there is told, not taken.
    QApplication::clipboard()->setText("https://h/page");
    QTest::keyClick(PrefForm->bbShowLog, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Logged("Not an ftp:// link: https://h/page"), 1);
    EXPECT_EQ(Shortcuts().size(), 1u);
    QApplication::clipboard()->setText("ftp://h/p.txt");
    // The password box takes whatever is pasted.
    PrefForm->hcbPass->setFocus();
    PrefForm->hcbPass->lineEdit()->clear();
    QTest::keyClick(PrefForm->hcbPass->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(PrefForm->hcbPass->Text(), "ftp://h/p.txt");
    EXPECT_EQ(Shortcuts().size(), 1u);
}

// The queue window takes links as the preferences window does.
TEST_F(LinkDrop, TheQueueWindowTakesDroppedAndPastedLinks)
{
    ASSERT_TRUE(QueueForm);
    QueueForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(QueueForm));
    auto* mime = new QMimeData;
    mime->setData("text/uri-list", "ftp://h/q1.txt\r\n");
    EXPECT_TRUE(Drop(QueueForm, mime));
    delete mime;
    QApplication::clipboard()->setText("ftp://h/q2.txt");
    QueueForm->tvQueue->setFocus();
    QTest::keyClick(QueueForm->tvQueue, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Shortcuts(), (std::vector<std::string>{"ftp://h/q1.txt", "ftp://h/q2.txt"}));
    auto* web = new QMimeData;
    web->setText("no links here");
    EXPECT_FALSE(Drop(QueueForm, web));
    delete web;
}

}  // namespace
