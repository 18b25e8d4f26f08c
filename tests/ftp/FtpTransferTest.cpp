// The retrieve against the scripted server: the answers to RETR, the two
// halves of the end, port stealing, the abort, and file contents.
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sys/sysmacros.h>

struct RetrCase {
    const char* name;
    std::vector<Script::Action> retr;
    bool arrives;
    bool sizeReported;
};

TEST(FtpTransfer, AnswersToRetr)
{
    const std::string data = "0123456789";
    std::vector<RetrCase> cases;
    cases.push_back({"150 with size", SendFile(data), true, true});
    cases.push_back({"150 without size",
                     {Script::Send("150 Opening data connection\r\n"), Script::Wait(50), Script::Connect(),
                      Script::Data(data), Script::CloseData(), Script::Wait(50), Script::Send("226 Done\r\n")},
                     true, false});
    cases.push_back({"226 before the data ends",
                     {Script::Send("150 Opening (10 bytes)\r\n"), Script::Connect(), Script::Data(data),
                      Script::Send("226 Done\r\n"), Script::Wait(200), Script::CloseData()},
                     true, true});
    cases.push_back({"550", {Script::Send("550 No such file\r\n")}, false, false});
    cases.push_back({"426 alone",
                     {Script::Send("150 Opening (10 bytes)\r\n"), Script::Connect(), Script::Data("01234"),
                      Script::Wait(100), Script::Send("426 Connection closed; transfer aborted\r\n")},
                     false, true});
    cases.push_back({"426 and a final reply",
                     {Script::Send("150 Opening (10 bytes)\r\n"), Script::Connect(), Script::Data("01234"),
                      Script::Wait(100), Script::Send("426 Failure writing network stream\r\n226 Closing\r\n")},
                     false, true});
    cases.push_back({"426 after the data closed",
                     {Script::Send("150 Opening (10 bytes)\r\n"), Script::Connect(), Script::Data("01234"),
                      Script::CloseData(), Script::Wait(100), Script::Send("426 Transfer aborted\r\n")},
                     false, true});
    cases.push_back({"451 after the data",
                     {Script::Send("150 Opening (10 bytes)\r\n"), Script::Connect(), Script::Data(data),
                      Script::CloseData(), Script::Wait(100), Script::Send("451 Local error\r\n")},
                     false, true});

    for (RetrCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/f", c.retr))});
        bool successAtReceived = false;
        d.ftp.OnFileReceived = [&](TObject*) {
            d.rec.Events.push_back("received");
            successAtReceived = d.ftp.Success();
        };
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), RetrieveTranscript("/f"))));
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_EQ(d.rec.Readies, 1) << d.rec.Dump();
        EXPECT_EQ(d.rec.CountOf("received"), 1);
        // A 426 is a transfer the server broke off, not a refusal.
        const std::string failed = std::string(c.name).rfind("426", 0) == 0
                                       ? "command failed: The server aborted the transfer (426)"
                                       : "command failed";
        EXPECT_EQ(d.rec.CountOf(failed), c.arrives ? 0 : 1) << d.rec.Dump();
        EXPECT_EQ(d.rec.CountOf("file size: 10"), c.sizeReported ? 1 : 0);
        EXPECT_EQ(successAtReceived, c.arrives);
        EXPECT_EQ(d.LocalFileExists(), c.arrives);
        EXPECT_FALSE(d.ftp.FileOpen);
        if (c.arrives) {
            EXPECT_EQ(FileText(d.ftp.LocalFile), data);
            EXPECT_EQ(d.ftp.BytesTransferred(), 10);
            // Whichever half came second posted the one ready message, and
            // the file was received before QUIT was answered.
            const auto& e = d.rec.Events;
            const auto done = std::find(e.begin(), e.end(), "transfer done: Transfer done");
            const auto final = std::find(e.begin(), e.end(), "received: 226 Done\r\n");
            const auto quit = std::find(e.begin(), e.end(), "sent: QUIT\r\n");
            ASSERT_NE(done, e.end());
            ASSERT_NE(quit, e.end());
            EXPECT_LT(done, quit);
            if (final != e.end()) {
                EXPECT_LT(final, quit);
            }
        }
    }
}

TEST(FtpTransfer, ContentsArriveWhole)
{
    const std::int64_t sizes[] = {0, 1, 2048, 2049, 65537, 3 * 1024 * 1024 + 5};
    for (std::int64_t size : sizes) {
        SCOPED_TRACE(size);
        ScriptedDownload d({Script::Login("anonymous", "secret",
            RetrieveSteps("/p", {Script::Send("150 Opening (" + std::to_string(size) + " bytes)\r\n"),
                                 Script::Connect(), Script::DataPattern(size), Script::CloseData(),
                                 Script::Send("226 Done\r\n")}))});
        d.Start("/p");
        ASSERT_TRUE(d.rec.WaitQuits(1, 60000)) << d.rec.Dump();
        const std::string got = FileText(d.ftp.LocalFile);
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), size);
        EXPECT_EQ(d.ftp.BytesTransferred(), size);
        bool same = true;
        for (std::int64_t i = 0; i < size && same; ++i)
            same = got[static_cast<std::size_t>(i)] == Script::PatternByte(i);
        EXPECT_TRUE(same);
        EXPECT_EQ(d.rec.Errors, 0);
        EXPECT_EQ(d.rec.CountOf("progress") > 0, size > 0);
        EXPECT_TRUE(d.ftp.Success());
    }
}

TEST(FtpTransfer, DataConnectionFromAnotherAddressIsTurnedAway)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
        RetrieveSteps("/f", {Script::Send("150 Opening (4 bytes)\r\n"),
                             Script::Connect("127.0.0.2"), Script::Data("evil"), Script::ExpectDataClosed(5000),
                             Script::Connect("127.0.0.1"), Script::Data("good"), Script::CloseData(),
                             Script::Send("226 Done\r\n")}))});
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.server.DataClosedByClient(), std::vector<bool>{true});
    EXPECT_EQ(FileText(d.ftp.LocalFile), "good");
    EXPECT_EQ(d.ftp.BytesTransferred(), 4);
    EXPECT_EQ(d.rec.Errors, 0);
}

TEST(FtpTransfer, NoSecondConnectionOnceTheDataFlows)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
        RetrieveSteps("/f", {Script::Send("150 Opening (8 bytes)\r\n"), Script::Connect("127.0.0.1"),
                             Script::Data("good"), Script::Wait(300), Script::Data("data"), Script::CloseData(),
                             Script::Send("226 Done\r\n")}))});
    int port = -1;
    d.ftp.OnFtpInfo = [&, inner = d.ftp.OnFtpInfo](TObject* s, FtpInfo info, const std::string& text) {
        unsigned h1, h2, h3, h4, p1, p2;
        if (info == ftpiSent && std::sscanf(text.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) == 6)
            port = static_cast<int>(p1 * 256 + p2);
        if (inner)
            inner(s, info, text);
    };
    d.Start("/f");
    ASSERT_TRUE(PumpUntil([&] { return d.rec.Progress > 0; }, 10000)) << d.rec.Dump();
    ASSERT_GT(port, 0);
    // The listener is gone: a late comer, even from the server's own
    // address, cannot take the place of the connection that carries the data.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(fd);
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(FileText(d.ftp.LocalFile), "gooddata");
    EXPECT_EQ(d.rec.Errors, 0);
}

TEST(FtpTransfer, AbortSendsTheTelnetSequenceOnce)
{
    Script::Session s = Script::Login("anonymous", "secret",
        RetrieveSteps("/f", {Script::Send("150 Opening (100000 bytes)\r\n"), Script::Connect(),
                             Script::Data(std::string(1000, 'x'))}, false));
    s.steps.push_back({"ABOR", {Script::CloseData(), Script::Wait(50), Script::Send("426 Transfer aborted\r\n"),
                                Script::Send("226 ABOR successful\r\n")}});
    s.steps.push_back({"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}});
    ScriptedDownload d({s});
    d.Start("/f");
    ASSERT_TRUE(PumpUntil([&] { return d.rec.Progress > 0; }, 10000)) << d.rec.Dump();
    d.ftp.StopTransfer();
    d.ftp.StopTransfer();   // already aborting: nothing more is sent
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();

    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"TYPE I", "PORT *", "RETR /f", "ABOR", "QUIT"})));
    // On the wire: FF F4, FF F2 with F2 urgent (taken out of the stream),
    // "ABOR" CR LF, FF F2.
    const std::string raw = d.server.RawReceived();
    const std::string sequence = std::string("\xFF\xF4\xFF" "ABOR\r\n\xFF\xF2" "QUIT\r\n");
    EXPECT_NE(raw.find(sequence), std::string::npos);
    EXPECT_EQ(raw.find("ABOR"), raw.rfind("ABOR"));
    EXPECT_EQ(d.server.UrgentReceived(), "\xF2");
    EXPECT_EQ(d.rec.CountOf("sent: ABOR\r\n"), 1);
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.rec.CountOf("command failed"), 0);
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_FALSE(d.ftp.Success());
    EXPECT_FALSE(d.ftp.Aborting);
    EXPECT_FALSE(d.LocalFileExists());
}

TEST(FtpTransfer, LocalFileThatCannotBeCreated)
{
    ScriptedDownload d({Script::Login("anonymous", "secret", {{"QUIT", {Script::Send("221 Bye\r\n"), Script::Close()}}})});
    d.ftp.LocalFile = d.dir / "missing-folder/out.bin";
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    // Fatal while the URL operation runs: no QUIT goes out.
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeLocalFileOpen});
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), LoginTranscript()));
    EXPECT_EQ(d.rec.Quits, 1);
}

TEST(FtpTransfer, ServerConnectingAtPortIsAccepted)
{
    // Some servers open the data connection as soon as PORT is accepted.
    Script::Session s = Script::Login("anonymous", "secret", {});
    s.steps.push_back({"TYPE I", {Script::Send("200 Type set\r\n")}});
    s.steps.push_back({"PORT *", {Script::Connect(), Script::Wait(50), Script::Send("200 Active data connection established\r\n")}});
    s.steps.push_back({"RETR /f", {Script::Send("125 Data connection already open\r\n"), Script::Data("early"),
                                   Script::CloseData(), Script::Send("226 Done\r\n")}});
    s.steps.push_back({"QUIT", {Script::Send("221 Bye\r\n"), Script::Close()}});
    ScriptedDownload d({s});
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(FileText(d.ftp.LocalFile), "early");
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.rec.CountOf("received"), 1);
}

TEST(FtpTransfer, FullDiskReportsWriteErrorAndKeepsTheDevice)
{
    // A private node of the full device: writes fail with "no space", and
    // being a device it must never be removed.
    TempFolder dev;
    const std::string full = dev / "full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile(std::string(5000, 'q'))))});
    d.ftp.LocalFile = full;
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeLocalFileWrite});
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_FALSE(d.ftp.FileOpen);
    struct stat st {};
    EXPECT_EQ(stat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FtpTransfer, DataConnectionFailure)
{
    // A reset data connection is fatal, except while an abort is under way.
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        Script::Session s = Script::Login("anonymous", "secret", {});
        s.steps.push_back({"TYPE I", {Script::Send("200 Type set\r\n")}});
        s.steps.push_back({"PORT *", {Script::Send("200 PORT ok\r\n")}});
        if (abort) {
            s.steps.push_back({"RETR /f", {Script::Send("150 Opening (9000 bytes)\r\n"), Script::Connect(),
                                           Script::Data(std::string(1000, 'r'))}});
            s.steps.push_back({"ABOR", {Script::ResetData(), Script::Wait(50), Script::Send("426 Aborted\r\n"),
                                        Script::Send("226 ABOR ok\r\n")}});
        } else {
            s.steps.push_back({"RETR /f", {Script::Send("150 Opening (9000 bytes)\r\n"), Script::Connect(),
                                           Script::Data(std::string(1000, 'r')), Script::Wait(100),
                                           Script::ResetData(), Script::Hang()}});
        }
        s.steps.push_back({"QUIT", {Script::Send("221 Bye\r\n"), Script::Close()}});
        ScriptedDownload d({s});
        d.Start("/f");
        if (abort) {
            ASSERT_TRUE(PumpUntil([&] { return d.rec.Progress > 0; }, 10000)) << d.rec.Dump();
            d.ftp.StopTransfer();
        }
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        const std::vector<FtpError> expected = abort ? std::vector<FtpError>{} : std::vector<FtpError>{ftpeDataTransfer};
        EXPECT_EQ(d.rec.ErrorCodes, expected) << d.rec.Dump();
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_FALSE(d.LocalFileExists());
    }
}
