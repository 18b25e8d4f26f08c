// Servers that close at awkward moments, flood the control or the data
// connection, or never open the data connection: every session still ends,
// and a file is kept only when it arrived whole.
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

bool IsPattern(const std::string& got, std::int64_t size)
{
    if (static_cast<std::int64_t>(got.size()) != size)
        return false;
    for (std::int64_t i = 0; i < size; ++i)
        if (got[static_cast<std::size_t>(i)] != Script::PatternByte(i))
            return false;
    return true;
}

std::vector<Script::Step> ListSteps(std::vector<Script::Action> list)
{
    return {
        {"TYPE A", {Script::Send("200 Type set to A\r\n")}},
        {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
        {"LIST /pub", std::move(list)},
        {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}},
    };
}

// Blocks the message loop for a moment the first time `info` reports a
// text that begins with `prefix`, so that the server gets ahead of us.
void HoldLoopAt(ScriptedDownload& d, FtpInfo info, const std::string& prefix, int ms)
{
    d.ftp.OnFtpInfo = [inner = d.ftp.OnFtpInfo, info, prefix, ms, held = false](
                          TObject* s, FtpInfo i, const std::string& text) mutable {
        if (inner)
            inner(s, i, text);
        if (!held && i == info && text.compare(0, prefix.size(), prefix) == 0) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    };
}

}  // namespace

struct CloseAfterReplyCase {
    const char* name;
    std::int64_t size;
    int pauseBeforeReply;   // ms between the end of the data and 226
};

TEST(FtpHostileServer, CloseRightAfterTheFinalReply)
{
    // All the data, 226 and the close at once: the data may still be on its
    // way through our socket, or QUIT may meet the closed connection. Either
    // way the file is whole and kept, and no error is reported.
    const CloseAfterReplyCase cases[] = {
        {"3 MB still arriving", 3 * 1024 * 1024 + 777, 0},
        {"small, data and reply together", 10, 0},
        {"small, data long done", 10, 100},
    };
    for (const CloseAfterReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t size = c.size;
        ScriptedDownload d({Script::Login("anonymous", "secret",
            RetrieveSteps("/big", {Script::Send("150 Opening (" + std::to_string(size) + " bytes)\r\n"),
                                   Script::Connect(), Script::DataPattern(size), Script::CloseData(),
                                   Script::Wait(c.pauseBeforeReply), Script::Send("226 Transfer complete\r\n"),
                                   Script::Close()}))});
        bool successAtReceived = false;
        d.ftp.OnFileReceived = [&](TObject*) {
            d.rec.Events.push_back("received");
            successAtReceived = d.ftp.Success();
        };
        d.Start("/big");
        ASSERT_TRUE(d.rec.WaitQuits(1, 60000)) << d.rec.Dump();
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_EQ(d.rec.CountOf("received"), 1);
        EXPECT_TRUE(successAtReceived);
        EXPECT_TRUE(d.ftp.Success());
        EXPECT_EQ(d.ftp.BytesTransferred(), size);
        EXPECT_TRUE(IsPattern(FileText(d.ftp.LocalFile), size));
        // The ready message comes before the quit message.
        const auto& e = d.rec.Events;
        const auto received = std::find(e.begin(), e.end(), "received");
        const auto quit = std::find(e.begin(), e.end(), "quit");
        EXPECT_LT(received, quit) << d.rec.Dump();
    }
}

TEST(FtpHostileServer, CloseBeforeTheFinalReplyIsNoDownload)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
        RetrieveSteps("/f", {Script::Send("150 Opening (100000 bytes)\r\n"), Script::Connect(),
                             Script::DataPattern(100000), Script::Close()}))});
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_FALSE(d.ftp.Success());
    EXPECT_FALSE(d.LocalFileExists());
}

TEST(FtpHostileServer, FloodOfContinuationLinesTimesOut)
{
    // A greeting that never ends is no progress: the idle time-out ends the
    // session while the flood goes on.
    Script::Session s = Script::Login("anonymous", "secret", {});
    s.greeting = {Script::Send("220-Welcome\r\n"), Script::Flood("220-and more of the same\r\n", 60000),
                  Script::Hang()};
    ScriptedDownload d({s});
    d.ftp.TimeOutIdle = 1;
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1, 15000)) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeTimeout});
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_TRUE(d.server.Transcript().empty());
}

TEST(FtpHostileServer, FloodOfCompleteRepliesLeavesTheLoopRunning)
{
    // Complete replies while the session waits for nothing (in the idle
    // state they are ignored): each notification reads a bounded amount, so
    // a timer runs between reads, long before the flood is over.
    constexpr std::int64_t flood = 32 * 1024 * 1024;
    Script::Session s = Script::Login("anonymous", "secret", {});
    s.steps.back().actions.push_back(Script::Flood("211 nothing to see\r\n", 60000, flood));
    s.steps.back().actions.push_back(Script::Hang());
    ScriptedDownload d({s});
    std::int64_t receivedAtTick = -1;
    std::int64_t received = 0;
    d.ftp.OnFtpInfo = [inner = d.ftp.OnFtpInfo, &received](TObject* sender, FtpInfo info, const std::string& text) {
        if (info == ftpiReceived)
            received += static_cast<std::int64_t>(text.size());
        else if (inner)
            inner(sender, info, text);
    };
    d.ftp.OnLoggedIn = [&](TObject*) {
        // Handled only when the reader has returned to the loop.
        QTimer::singleShot(0, [&] { receivedAtTick = received; });
    };
    d.ftp.Ftp_URL = "ftp://127.0.0.1/";
    d.ftp.ConnectURL();
    ASSERT_TRUE(PumpUntil([&] { return receivedAtTick >= 0; }, 20000));
    EXPECT_LT(receivedAtTick, flood / 2);
}

TEST(FtpHostileServer, EmptyReadsDoNotMultiplyWithTheChunks)
{
    // Replies read in many chunks while the session is idle, with the
    // server far ahead of us: a drain ends with one empty read, not with one
    // per chunk. (Replies of one line each: of a long reply only the first
    // lines are reported.)
    constexpr std::int64_t burst = 1024 * 1024;
    Script::Session s = Script::Login("anonymous", "secret", {});
    s.steps.back().actions.push_back(Script::Flood("211 a reply line\r\n", 20000, burst));
    s.steps.back().actions.push_back(Script::Send("211 End\r\n"));
    s.steps.back().actions.push_back(Script::Hang());
    ScriptedDownload d({s});
    HoldLoopAt(d, ftpiReceived, "215", 300);
    d.ftp.Ftp_URL = "ftp://127.0.0.1/";
    d.ftp.ConnectURL();
    const auto sawEnd = [&] {
        return std::any_of(d.rec.Received.begin(), d.rec.Received.end(),
                           [](const std::string& text) { return text.find("211 End") != std::string::npos; });
    };
    ASSERT_TRUE(PumpUntil(sawEnd, 20000)) << d.rec.Received.size() << " reads";
    PumpFor(300);
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    const auto empty = std::count(d.rec.Received.begin(), d.rec.Received.end(), std::string());
    const auto chunks = static_cast<std::int64_t>(d.rec.Received.size()) - empty;
    EXPECT_GE(chunks, burst / 2048);
    // One per reply of the login, and a few for the times we caught up with
    // the server during the burst.
    EXPECT_LT(empty, 32) << chunks << " chunks";
}

struct LateDataCase {
    const char* name;
    std::vector<Script::Action> retr;
    bool holdAt150;   // the loop sleeps after 150, so 226 is read before the accept
    bool arrives;
};

TEST(FtpHostileServer, FinalReplyWithoutADataConnection)
{
    std::vector<LateDataCase> cases;
    cases.push_back({"a stranger's connection only",
                     {Script::Send("150 Opening (4 bytes)\r\n"), Script::Connect("127.0.0.2"),
                      Script::ExpectDataClosed(5000), Script::Send("226 Transfer complete\r\n")},
                     false, false});
    cases.push_back({"no connection at all",
                     {Script::Send("150 Opening (4 bytes)\r\n"), Script::Send("226 Transfer complete\r\n")},
                     false, false});
    cases.push_back({"connection still in the listen queue",
                     {Script::Send("150 Opening (4 bytes)\r\n"), Script::Wait(50), Script::Connect(),
                      Script::Data("good"), Script::CloseData(), Script::Send("226 Transfer complete\r\n")},
                     true, true});
    cases.push_back({"connection a moment after 226",
                     {Script::Send("150 Opening (4 bytes)\r\n"), Script::Send("226 Transfer complete\r\n"),
                      Script::Wait(300), Script::Connect(), Script::Data("good"), Script::CloseData()},
                     false, true});
    for (LateDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/f", c.retr))});
        if (c.holdAt150)
            HoldLoopAt(d, ftpiReceived, "150", 400);
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1, 10000)) << d.rec.Dump();
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_EQ(d.LocalFileExists(), c.arrives);
        EXPECT_EQ(d.ftp.Success(), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
            EXPECT_EQ(FileText(d.ftp.LocalFile), "good");
            EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), RetrieveTranscript("/f"))));
        } else {
            EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeDataTransfer}) << d.rec.Dump();
        }
    }
}

TEST(FtpHostileServer, AbortBeforeTheDataConnectionEndsQuietly)
{
    Script::Session s = Script::Login("anonymous", "secret",
        RetrieveSteps("/f", {Script::Send("150 Opening (4 bytes)\r\n")}, false));
    s.steps.push_back({"ABOR", {Script::Send("426 Transfer aborted\r\n226 ABOR successful\r\n")}});
    s.steps.push_back({"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}});
    ScriptedDownload d({s});
    d.Start("/f");
    ASSERT_TRUE(PumpUntil([&] { return d.rec.Has("received: 150 Opening (4 bytes)\r\n"); }, 10000)) << d.rec.Dump();
    d.ftp.StopTransfer();
    ASSERT_TRUE(d.rec.WaitQuits(1, 10000)) << d.rec.Dump();
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_FALSE(d.ftp.Success());
    EXPECT_FALSE(d.LocalFileExists());
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"TYPE I", "PORT *", "RETR /f", "ABOR", "QUIT"})));
}

struct ListingBoundCase {
    const char* name;
    std::int64_t lines;
    std::int64_t bytes;
};

TEST(FtpHostileServer, EndlessListingFails)
{
    const ListingBoundCase cases[] = {
        {"line bound", 2000, FtpMaxListingBytes},
        {"byte bound", FtpMaxListingLines, 100000},
    };
    for (const ListingBoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret",
            ListSteps({Script::Send("150 Here it comes\r\n"), Script::Connect(),
                       Script::FloodData("-rw-r--r-- 1 ftp ftp 5 Jun 1 1996 again\r\n", 60000), Script::Hang()}))});
        d.ftp.ListingLineLimit = c.lines;
        d.ftp.ListingByteLimit = c.bytes;
        d.ftp.Ftp_URL = "ftp://127.0.0.1/pub";
        d.ftp.ListURL();
        ASSERT_TRUE(d.rec.WaitQuits(1, 15000)) << d.rec.Dump();
        EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeDataTransfer});
        EXPECT_EQ(d.rec.ErrorTexts, std::vector<std::string>{FtpListingTooLong});
        EXPECT_EQ(d.ftp.ListingLines.Count(), 0);
        EXPECT_EQ(d.ftp.ListingFiles.Count(), 0);
        EXPECT_FALSE(d.LocalFileExists());
    }
}

TEST(FtpHostileServer, ListingWithinTheBoundIsWhole)
{
    std::string listing;
    for (int i = 0; i < 50; ++i)
        listing += "-rw-r--r-- 1 ftp ftp 5 Jun 1 1996 f" + std::to_string(i) + "\r\n";
    ScriptedDownload d({Script::Login("anonymous", "secret",
        ListSteps({Script::Send("150 Here it comes\r\n"), Script::Connect(), Script::Data(listing),
                   Script::CloseData(), Script::Send("226 Done\r\n")}))});
    d.ftp.ListingLineLimit = 50;
    d.ftp.ListingByteLimit = static_cast<std::int64_t>(listing.size());
    d.ftp.Ftp_URL = "ftp://127.0.0.1/pub";
    d.ftp.ListURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.ftp.ListingLines.Count(), 50);
    EXPECT_EQ(d.rec.CountOf("listed"), 1);
}
