// Resume against the scripted server: a retrieve whose file an earlier
// attempt left continues it with REST (decided at the MDTM reply after
// SIZE, sent as the last command before RETR), only when the server's size
// is at least the file's and still the one recorded beside it, with the
// recorded time; otherwise, or when REST is refused, it starts over. The file comes out byte-identical and its
// size is judged whole.
#include "ftp/FtpOutcome.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpResume.h"
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace {

// A reference copies no string while statics are being initialised.
const std::string& Epsv = ScriptedFtpServer::EpsvReply;
// The fixed seed gives the same 5000 bytes in each run. The tests below write 5000 and offsets
// into it as plain numbers, so changing the length means changing those too.
const std::string Content = RandomBytes(5000, 14);

// RETR over the passive connection, sending `bytes`; the preliminary reply
// announces no size (as pyftpdlib's), so the SIZE reply is the size.
Script::Step Retr(const std::string& bytes)
{
    // The data connection closes first and the 226 follows after a pause, so the end of the data
    // and the final reply reach the client as separate events.
    return {"RETR /f",
            {Script::Send("150 File status okay. About to open data connection.\r\n"), Script::AcceptData(),
             Script::Data(bytes), Script::CloseData(), Script::Wait(50), Script::Send("226 Transfer complete\r\n")}};
}

// A scripted session set up for resuming in passive mode. A test gives the steps after the login,
// calls Leave() for what an earlier attempt left, and only then Start().
struct ResumeDownload : ScriptedDownload {
    explicit ResumeDownload(std::vector<Script::Step> steps)
        : ScriptedDownload({Script::Login("anonymous", "secret", std::move(steps))})
    {
        // The ending ".part" matters: the sidecar's name is derived from it, here ".f.x.size".
        ftp.LocalFile = dir / ".f.x.part";
        ftp.ResumeLocalFile = true;
        ftp.DataMode = TDataMode::Passive;
        // Judged when the file is reported, as the program and the tool do.
        const TNotifyEvent recorded = ftp.OnFileReceived;
        // The handler that was installed before is kept by value and called after the judgement,
        // so the "received" entry is still recorded. Judging at this moment sees the transfer as
        // it stands when the file is reported.
        ftp.OnFileReceived = [this, recorded](TObject* sender) {
            outcome = Judge(ftp.TransferSeen());
            recorded(sender);
        };
    }
    // Stays empty when the file was never reported as received, so asserting it also proves that
    // the event came.
    std::optional<TTransferOutcome> outcome;
    std::string Sidecar() const { return ResumeSidecarPath(ftp.LocalFile); }
    // What an earlier attempt left: `part` in the file, `recorded` beside it.
    void Leave(const std::string& part, std::optional<std::int64_t> recorded,
               const std::optional<std::string>& time = std::nullopt)
    {
        // An empty part still creates a file of zero bytes. Without a recorded size no sidecar is
        // written and the time is ignored.
        WriteFile(ftp.LocalFile, part);
        if (recorded) {
            ASSERT_TRUE(WriteResumeSize(Sidecar(), *recorded, time));
        }
    }
};

// Size(5000) gives "213 5000\r\n", the server's answer to SIZE.
std::string Size(std::int64_t n)
{
    return "213 " + std::to_string(n) + "\r\n";
}

// An MDTM time has the form YYYYMMDDhhmmss: this is 2 January 2027, 10:15:00.
const std::string Then = "20270102101500";

std::string Mdtm(const std::string& time)
{
    return "213 " + time + "\r\n";
}

TEST(FtpResume, SidecarNames)
{
    // A final ".part" is replaced by ".size", other names get ".size" appended. A name that is
    // nothing but ".part" has no stem to keep and is treated as one of the others.
    EXPECT_EQ(ResumeSidecarPath("/d/.f.0123456789abcdef.part"), "/d/.f.0123456789abcdef.size");
    EXPECT_EQ(ResumeSidecarPath("/d/f"), "/d/f.size");
    EXPECT_EQ(ResumeSidecarPath(".part"), ".part.size");
}

TEST(FtpResume, TheRule)
{
    struct Case {
        std::int64_t have;
        std::optional<std::int64_t> remote, recorded;
        bool resume;
    };
    // Continuing needs a file that is not empty, both sizes known and equal, and a file no longer
    // than that size. Equality to the server's size is allowed: 5000 of 5000 still resumes. In the
    // last row 3LL << 31 is 6442450944, more than 32 bits can hold.
    const Case cases[] = {
        {100, 5000, 5000, true},          {5000, 5000, 5000, true},   // nothing left to send, still whole
        {0, 5000, 5000, false},           {5001, 5000, 5000, false},  // the file is longer than the server's
        {100, 5000, 4000, false},         {100, 4000, 5000, false},   // changed since the file was started
        {100, std::nullopt, 5000, false}, {100, 5000, std::nullopt, false},
        {3LL << 31, 5LL << 31, 5LL << 31, true},                      // 64-bit offsets
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayContinue(c.have, c.remote, c.recorded), c.resume) << c.have;

    // The time, when one was recorded, must come again unchanged.
    struct TimeCase {
        std::optional<std::string> remote, recorded;
        bool resume;
    };
    const std::string t = "20270102101500";
    // The sizes passed are fixed at 100, 5000 and 5000, which allow a resume, so only the times
    // decide. The rule is not symmetric: a recorded time with none from the server refuses, while
    // a server's time with none recorded is ignored.
    for (const TimeCase& c : {TimeCase{t, t, true}, TimeCase{"20270102101501", t, false},
                              TimeCase{std::nullopt, t, false}, TimeCase{t, std::nullopt, true},
                              TimeCase{std::nullopt, std::nullopt, true}})
        EXPECT_EQ(MayContinue(100, 5000, 5000, c.remote, c.recorded), c.resume)
            << c.remote.value_or("-") << " " << c.recorded.value_or("-");
}

TEST(FtpResume, MdtmTimes)
{
    struct Case {
        const char* line;
        std::optional<std::string> time;
    };
    // Accepted are exactly 14 digits after "213 ", optionally a point with one to nine digits, and
    // a trailing blank that is dropped. The fraction stays in the result because times are
    // compared as text. "213-" opens a multi-line reply and gives no time.
    for (const Case& c : {Case{"213 20270102101500", "20270102101500"}, Case{"213 20270102101500 ", "20270102101500"},
                          Case{"213 20270102101500.5", "20270102101500.5"},
                          Case{"213 20270102101500.123456789", "20270102101500.123456789"},
                          Case{"213 20270102101500.1234567890", std::nullopt},
                          Case{"213 20270102101500.", std::nullopt}, Case{"213 2027010210150", std::nullopt},
                          Case{"213 20270102101500x", std::nullopt}, Case{"213 2027-01-02", std::nullopt},
                          Case{"550 20270102101500", std::nullopt}, Case{"213-20270102101500", std::nullopt},
                          Case{"", std::nullopt}})
        EXPECT_EQ(TimeFromMdtmReply(c.line), c.time) << c.line;
}

TEST(FtpResume, ContinuesOrStartsOver)
{
    // One row describes what is on disk, what the server answers, and what must be there
    // afterwards. The defaulted members at the end stand for a sidecar without a time and a server
    // that answers MDTM with Then.
    struct Case {
        const char* name;
        std::string part;                      // the file an earlier attempt left
        std::optional<std::int64_t> recorded;  // its sidecar
        std::string sizeReply;
        // Empty means that REST must not be sent at all: the script gets no step for it and the
        // expected transcript no line.
        std::optional<std::string> restReply;  // REST is sent (and answered so)
        std::string sent;                      // what RETR sends
        std::int64_t offset;                   // RestartOffset after the transfer
        // Empty means that no sidecar may remain. With SIZE refused there is no size to record, so
        // the old sidecar has to go as well.
        std::optional<std::int64_t> recordedAfter;
        // The time in the sidecar, the reply to MDTM, the time recorded after.
        std::optional<std::string> recordedTime = std::nullopt;
        std::string mdtmReply = Mdtm(Then);
        // A download that starts over records the time the server just gave. One that continues
        // keeps its record, so an expected time that is empty can stand beside an MDTM reply that
        // holds one.
        std::optional<std::string> timeAfter = Then;
    };
    // With 1234 bytes on disk an accepted REST leaves 5000 - 1234 = 3766 bytes to come.
    const std::int64_t n = 1234;
    const std::int64_t all = static_cast<std::int64_t>(Content.size());
    const std::string rest = "350 Restarting at 1234. Send STORE or RETRIEVE to initiate transfer\r\n";
    // Where REST is refused, RETR sends all 5000 bytes and the old part must be dropped, or the
    // file would begin with its first 1234 bytes twice. The row with "stale tail" leaves 5010
    // bytes on disk; the comparison of the whole file fails if the ten extra bytes survive the new
    // download.
    const std::vector<Case> cases = {
        {"REST accepted: only the rest comes", Content.substr(0, n), all, Size(all), rest, Content.substr(n), n, all,
         Then, Mdtm(Then), Then},
        {"REST refused with 500: the whole file", Content.substr(0, n), all, Size(all), "500 REST not understood\r\n",
         Content, 0, all, Then},
        {"REST refused with 502: the whole file", Content.substr(0, n), all, Size(all), "502 Not implemented\r\n",
         Content, 0, all, Then},
        {"a 3xx other than 350 is no restart", Content.substr(0, n), all, Size(all), "332 Need account\r\n", Content,
         0, all, Then},
        {"the server's size is smaller than the file", Content + "stale tail", all + 10, Size(all), std::nullopt,
         Content, 0, all},
        {"the recorded size changed", Content.substr(0, n), all - 1, Size(all), std::nullopt, Content, 0, all},
        {"no size recorded", Content.substr(0, n), std::nullopt, Size(all), std::nullopt, Content, 0, all},
        {"SIZE refused", Content.substr(0, n), all, "550 Could not get file size.\r\n", std::nullopt, Content, 0,
         std::nullopt, Then, Mdtm(Then), std::nullopt},
        {"no file yet: started, its size and time recorded", "", std::nullopt, Size(all), std::nullopt, Content, 0,
         all},
        {"the whole file was there: nothing more comes", Content, all, Size(all), "350 Restarting at 5000\r\n", "",
         all, all, Then, Mdtm(Then), Then},
        // The same size, another time: the server's file was replaced.
        {"a file of the same size with a new time starts over", Content.substr(0, n), all, Size(all), std::nullopt,
         Content, 0, all, "20260101000000", Mdtm(Then), Then},
        {"a time with a fraction compares as written", Content.substr(0, n), all, Size(all), rest, Content.substr(n),
         n, all, "20270102101500.250", "213 20270102101500.250\r\n", "20270102101500.250"},
        {"a time recorded and MDTM refused: no proof, started over", Content.substr(0, n), all, Size(all),
         std::nullopt, Content, 0, all, Then, "502 Command not implemented\r\n", std::nullopt},
        {"a time recorded and a reply that is no time: started over", Content.substr(0, n), all, Size(all),
         std::nullopt, Content, 0, all, Then, "213 yesterday\r\n", std::nullopt},
        // Sidecars of earlier versions, and servers without MDTM: the size decides.
        {"no time recorded: the size decides", Content.substr(0, n), all, Size(all), rest, Content.substr(n), n, all,
         std::nullopt, Mdtm(Then), std::nullopt},
        {"MDTM refused throughout: the size decides", Content.substr(0, n), all, Size(all), rest, Content.substr(n), n,
         all, std::nullopt, "500 Unknown command\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // MDTM is expected after SIZE even when SIZE was refused.
        std::vector<Script::Step> steps = {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                           {"SIZE /f", {Script::Send(c.sizeReply)}},
                                           {"MDTM /f", {Script::Send(c.mdtmReply)}}};
        std::vector<std::string> commands = {"TYPE I", "SIZE /f", "MDTM /f"};
        steps.push_back({"EPSV", {Script::Passive(Epsv)}});
        commands.push_back("EPSV");
        // REST is the last command before RETR.
        if (c.restReply) {
            // The offset is the length of the part on disk, so "REST 1234" for most rows and "REST
            // 5000" when the whole file was there.
            steps.push_back({"REST " + std::to_string(c.part.size()), {Script::Send(*c.restReply)}});
            commands.push_back("REST " + std::to_string(c.part.size()));
        }
        steps.push_back(Retr(c.sent));
        steps.push_back(Script::Quit());
        commands.insert(commands.end(), {"RETR /f", "QUIT"});
        ResumeDownload d(steps);
        // The part and its sidecar must be on disk before Start(), since the session decides from
        // them whether to continue.
        d.Leave(c.part, c.recorded, c.recordedTime);
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        // The complete command list is compared, so a REST that is missing, out of place or not
        // expected fails here.
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), commands)));
        EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{}) << d.rec.Dump();
        EXPECT_EQ(d.rec.CountOf("received"), 1) << d.rec.Dump();
        EXPECT_TRUE(FileText(d.ftp.LocalFile) == Content) << FileText(d.ftp.LocalFile).size();
        EXPECT_EQ(d.ftp.RestartOffset(), c.offset);
        // Counts only what this session received. After a resume at 1234 that is 3766, and the
        // outcome is still Complete because the part on disk is added when the size is judged.
        EXPECT_EQ(d.ftp.BytesTransferred(), static_cast<std::int64_t>(c.sent.size()));
        ASSERT_TRUE(d.outcome);
        EXPECT_EQ(d.outcome->kind, TTransferOutcome::Complete);
        const TResumeRecord after = ReadResumeRecord(d.Sidecar());
        EXPECT_EQ(after.size, c.recordedAfter);
        EXPECT_EQ(after.modified, c.timeAfter);
        // An empty size could also come from a sidecar that is there but cannot be read as one, so
        // the file itself is checked for absence.
        if (!c.recordedAfter) {
            EXPECT_EQ(::access(d.Sidecar().c_str(), F_OK), -1);
        }
    }
}

TEST(FtpResume, AShortResumedTransferIsIncompleteAndKeepsItsFile)
{
    const std::int64_t n = 1000;
    const std::string more = Content.substr(n, 2000);   // 2000 of the 4000 still owed
    // The server ends properly with 226 although 2000 bytes are still owed, so only the size can
    // show that the file is short.
    ResumeDownload d({{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                      {"SIZE /f", {Script::Send(Size(5000))}},
                      {"EPSV", {Script::Passive(Epsv)}},
                      {"REST 1000", {Script::Send("350 Restarting at 1000\r\n")}},
                      Retr(more),
                      Script::Quit()});
    // No time is left in the sidecar, so the size alone allows the resume.
    d.Leave(Content.substr(0, n), 5000);
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    ASSERT_TRUE(d.outcome);
    EXPECT_EQ(d.outcome->kind, TTransferOutcome::Incomplete);
    // The outcome counts the whole file: 1000 bytes from before and 2000 from this session,
    // measured against 5000.
    EXPECT_EQ(d.outcome->bytes, 3000);
    EXPECT_EQ(d.outcome->expected, 5000);
    // Left for the next attempt, which continues at 3000.
    EXPECT_TRUE(FileText(d.ftp.LocalFile) == Content.substr(0, 3000));
    EXPECT_EQ(ReadResumeSize(d.Sidecar()), 5000);
}

TEST(FtpResume, ABrokenTransferLeavesWhatCameForTheNextAttempt)
{
    // The control connection closes after 1500 bytes, with no 226. Nothing was left beforehand, so
    // this is a first attempt being cut off.
    ResumeDownload d({{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                      {"SIZE /f", {Script::Send(Size(5000))}},
                      {"EPSV", {Script::Passive(Epsv)}},
                      {"RETR /f",
                       {Script::Send("150 Opening\r\n"), Script::AcceptData(), Script::Data(Content.substr(0, 1500)),
                        Script::Wait(100), Script::Close()}}});
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_FALSE(d.ftp.Success());
    EXPECT_TRUE(FileText(d.ftp.LocalFile) == Content.substr(0, 1500)) << FileText(d.ftp.LocalFile).size();
    // The sidecar is there although the transfer never finished. Without it the next attempt would
    // have no recorded size and would start over.
    EXPECT_EQ(ReadResumeSize(d.Sidecar()), 5000);
}

TEST(FtpResume, ActiveModeSendsTheDesignsSequenceAndStartsOver)
{
    // No SIZE, no REST: a file left there is emptied, and removed when the
    // transfer fails.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "completed");
        std::vector<Script::Action> retr = SendFile(Content);
        // The failing variant sends 100 bytes and then closes the control connection, which is why
        // its expected transcript stops at RETR with no QUIT.
        if (fail)
            retr = {Script::Send("150 Opening\r\n"), Script::Wait(100), Script::Connect(),
                    Script::Data(Content.substr(0, 100)), Script::Wait(100), Script::Close()};
        ResumeDownload d(RetrieveSteps("/f", retr, !fail));
        d.ftp.DataMode = TDataMode::Active;
        // A part and a size that passive mode could continue from, so a restart at 0 is due to the
        // mode and not to a mismatch.
        d.Leave(Content.substr(0, 1234), static_cast<std::int64_t>(Content.size()));
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                                 Concat(LoginTranscript(), fail ? std::vector<std::string>{"TYPE I", "PORT *", "RETR /f"}
                                                                : RetrieveTranscript("/f"))));
        EXPECT_EQ(d.ftp.RestartOffset(), 0);
        // The old sidecar must go in both variants, as it described a part that no longer exists.
        EXPECT_EQ(::access(d.Sidecar().c_str(), F_OK), -1);
        // FileText gives "<missing>" for a file that is not there, which tells a removed file from
        // an emptied one.
        if (fail)
            EXPECT_EQ(FileText(d.ftp.LocalFile), "<missing>");
        else
            EXPECT_TRUE(FileText(d.ftp.LocalFile) == Content);
    }
}

TEST(FtpResume, NeverThroughALink)
{
    TempFolder elsewhere;
    const std::string victim = elsewhere / "victim";
    WriteFile(victim, "keep me");
    // The script stops after TYPE I: the local file cannot be opened, so no transfer is asked for.
    ResumeDownload d({{"TYPE I", {Script::Send("200 Type set to I\r\n")}}});
    // LocalFile itself is the link here. Opening it in the usual way would follow it and change
    // the victim's contents.
    ASSERT_EQ(::symlink(victim.c_str(), d.ftp.LocalFile.c_str()), 0);
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeLocalFileOpen}) << d.rec.Dump();
    EXPECT_EQ(FileText(victim), "keep me");
}

}  // namespace

namespace {

TEST(FtpResume, OffsetsBeyondFourGigabytes)
{
    // A sparse file stands for the 5 GiB an earlier attempt left.
    const std::int64_t have = 5LL << 30;
    const std::string tail = Content.substr(0, 100);
    // 5368709120 bytes are on disk and 100 are to come, so the server's size is 5368709220.
    const std::int64_t all = have + static_cast<std::int64_t>(tail.size());
    ResumeDownload d({{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                      {"SIZE /f", {Script::Send(Size(all))}},
                      {"EPSV", {Script::Passive(Epsv)}},
                      {"REST " + std::to_string(have), {Script::Send("350 Restarting\r\n")}},
                      Retr(tail),
                      Script::Quit()});
    WriteFile(d.ftp.LocalFile, "");
    // The empty file has to exist first, because truncate does not create one. Growing it this way
    // writes no data, so the test needs neither the disk space nor the time for 5 GiB.
    ASSERT_EQ(::truncate(d.ftp.LocalFile.c_str(), have), 0);
    ASSERT_TRUE(WriteResumeSize(d.Sidecar(), all));
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    // An offset kept in 32 bits would come out as 1073741824 instead of 5368709120.
    EXPECT_EQ(d.ftp.RestartOffset(), have);
    ASSERT_TRUE(d.outcome);
    EXPECT_EQ(d.outcome->kind, TTransferOutcome::Complete);
    EXPECT_TRUE(d.rec.Has("file size: " + std::to_string(all))) << d.rec.Dump();
    struct stat st {};
    ASSERT_EQ(::stat(d.ftp.LocalFile.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::int64_t>(st.st_size), all);
    // Only the last 100 bytes are read, from the offset on; loading the whole file would take more
    // than 5 GiB of memory.
    std::ifstream in(d.ftp.LocalFile, std::ios::binary);
    in.seekg(have);
    std::string got(tail.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_TRUE(got == tail);
}

}  // namespace

namespace {

TEST(FtpResume, TheSidecarIsNeverWrittenThroughALink)
{
    TempFolder dir;
    const std::string victim = dir / "victim", sidecar = dir / ".f.size";
    WriteFile(victim, "keep me");
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        // A hard link is harder to guard against than a symbolic one: both names are the same
        // file, so declining to follow links does not help.
        ASSERT_EQ(hard ? ::link(victim.c_str(), sidecar.c_str()) : ::symlink(victim.c_str(), sidecar.c_str()), 0);
        EXPECT_TRUE(WriteResumeSize(sidecar, 42));
        // Reading 42 back while the victim keeps its text shows that the sidecar's name now
        // belongs to a file of its own.
        EXPECT_EQ(ReadResumeSize(sidecar), 42);
        EXPECT_EQ(FileText(victim), "keep me");
        // Frees the name for the next pass, since link and symlink fail when it already exists.
        RemoveResumeSize(sidecar);
    }
}

}  // namespace

namespace {

TEST(FtpResume, InAutoModeOverPortRestIsStillTheLastCommandBeforeRetr)
{
    // Both passive commands are refused, so the client falls back to PORT and the server connects
    // to it. REST waits until that is settled; sent after MDTM, it would have three other commands
    // between it and RETR.
    ResumeDownload d({{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                      {"SIZE /f", {Script::Send(Size(5000))}},
                      {"MDTM /f", {Script::Send(Mdtm(Then))}},
                      {"EPSV", {Script::Send("502 Not implemented\r\n")}},
                      {"PASV", {Script::Send("502 Not implemented\r\n")}},
                      {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
                      {"REST 1200", {Script::Send("350 Restarting at 1200\r\n")}},
                      {"RETR /f",
                       {Script::Send("150 Opening\r\n"), Script::Connect(), Script::Data(Content.substr(1200)),
                        Script::CloseData(), Script::Wait(50), Script::Send("226 Transfer complete\r\n")}},
                      Script::Quit()});
    d.ftp.DataMode = TDataMode::Auto;
    // Size and time both match the server's replies, so the download continues at 1200 and 3800
    // bytes remain.
    d.Leave(Content.substr(0, 1200), 5000, Then);
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"TYPE I", "SIZE /f", "MDTM /f", "EPSV",
                                                                                "PASV", "PORT *", "REST 1200", "RETR /f",
                                                                                "QUIT"})));
    ASSERT_TRUE(d.outcome);
    EXPECT_EQ(d.outcome->kind, TTransferOutcome::Complete);
    // Complete only if the 3800 bytes were written behind the first 1200 and not over them.
    EXPECT_TRUE(FileText(d.ftp.LocalFile) == Content);
}

}  // namespace
