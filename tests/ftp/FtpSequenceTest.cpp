// Listings, stores, renames and single commands against the scripted server:
// lines cut at CR LF, the store's blocks, refusals, the abort, and the
// guards on foreign data connections and endless lines.
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Runs an FTP client component against a scripted server and checks what went over the wire, which
// events were raised and what state was left. Most tests build a list of expected commands with
// their answers, put it behind a scripted login, set Ftp_URL and start one operation. WaitQuits
// then blocks until the session has ended, and only after that are the transcript, the recorded
// events and the client's fields compared. Handlers assigned by a test take the recorder's place,
// so they either call the saved one or push the event themselves. Two tests use a bare TFtpProbe
// with no server.
const std::string FileLine = "-rw-r--r--   1 ftp  ftp   1234 Jun 19  1996 readme.txt";
// The leading d makes this a directory entry: its name must turn up in ListingDirs as "pub", while
// the line above gives "readme.txt" in ListingFiles.
const std::string DirLine = "drwxr-xr-x   2 ftp  ftp    512 Jun 19 12:00 pub";

// TYPE A and PORT accepted, then `list` answers the listing command.
std::vector<Script::Step> ListSteps(const std::string& command, std::vector<Script::Action> list, bool quit = true)
{
    std::vector<Script::Step> steps = {
        {"TYPE A", {Script::Send("200 Type set to A\r\n")}},
        {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
        {command, std::move(list)},
    };
    // The abort tests pass false, because their ABOR step has to come between the transfer command
    // and QUIT; they append both themselves.
    if (quit)
        steps.push_back(Script::Quit());
    return steps;
}

// Counterpart of ListSteps for uploads: binary type instead of ASCII, and the path becomes part of
// the exact STOR command that the script expects.
std::vector<Script::Step> StoreSteps(const std::string& path, std::vector<Script::Action> stor, bool quit = true)
{
    std::vector<Script::Step> steps = {
        {"TYPE I", {Script::Send("200 Type set to I\r\n")}},
        {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
        {"STOR " + path, std::move(stor)},
    };
    if (quit)
        steps.push_back(Script::Quit());
    return steps;
}

// The usual answer to STOR: the server opens the data connection, reads the file from it and
// confirms only afterwards. The number given to ReceiveData is no byte limit; the early-connection
// test below receives 10000 bytes with ReceiveData(5000).
std::vector<Script::Action> TakeFile()
{
    return {Script::Send("150 Ok to send data\r\n"), Script::Connect(), Script::ReceiveData(10000),
            Script::Send("226 Transfer complete\r\n")};
}

// Builds content in which each byte is computed from its index, so a given size yields the same
// bytes in each run and the received data can be compared with what was written.
std::string Pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = Script::PatternByte(static_cast<std::int64_t>(i));
    return s;
}

// Replaces the file's content with exactly these bytes; binary mode prevents line-end translation,
// which would change sizes and block counts. The stream closes on return, so the data is on file
// before the store opens it.
void WriteLocal(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Turns the list into a vector so that one comparison covers its length, its order and its text.
std::vector<std::string> Items(const TStringList& list) { return list.Items(); }

}  // namespace

TEST(FtpListing, LinesAreCutAtCrLfOnly)
{
    // The first line arrives in two chunks; a lone LF stays inside its line;
    // the last line has no CR LF and is never delivered.
    const std::string lfLine = "-rw-r--r-- 1 a b 5 Jun 1 1996 odd\nname";
    // The first chunk stops after 20 characters, in the middle of FileLine, so the client has to
    // keep the piece and join it with the next chunk before it can deliver the line.
    ScriptedDownload d({Script::Login("anonymous", "secret", ListSteps("LIST /pub",
        SendChunks({FileLine.substr(0, 20), FileLine.substr(20) + "\r\n" + DirLine + "\r\ntotal 24\r\n" + lfLine +
                    "\r\n-rw-r--r-- 1 a b 5 Jun 1 1996 unfinished"})))});
    d.ftp.Ftp_URL = "ftp://127.0.0.1/pub";
    d.ftp.ListURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();

    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"TYPE A", "PORT *", "LIST /pub", "QUIT"})));
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    const std::vector<std::string> lines = {FileLine, DirLine, "total 24", lfLine};
    // Four lines are delivered, but "total 24" is neither file nor directory and so appears in
    // this list alone.
    EXPECT_EQ(Items(d.ftp.ListingLines), lines);
    // The lone LF survives into the parsed name, which shows that the cut is made at the CR LF
    // pair and not at LF.
    EXPECT_EQ(Items(d.ftp.ListingFiles), (std::vector<std::string>{"readme.txt", "odd\nname"}));
    EXPECT_EQ(Items(d.ftp.ListingDirs), std::vector<std::string>{"pub"});
    EXPECT_EQ(d.rec.CountOf("listing line: " + FileLine), 1);
    EXPECT_EQ(d.rec.CountOf("listing ready: Listing ready"), 1);
    EXPECT_EQ(d.rec.CountOf("transfer done: Transfer done"), 1);
    EXPECT_EQ(d.rec.CountOf("listed"), 1);
    EXPECT_EQ(d.rec.Quits, 1);
    // The unfinished last line must not stay behind, or it would be put in front of the first line
    // of a later listing.
    EXPECT_TRUE(d.ftp.PartialDataLine.empty());
    // Each line is reported as progress with its text, before the line itself.
    EXPECT_EQ(d.rec.Progress, 4);
    // Chained: the listing was saved, CR LF after every line.
    EXPECT_EQ(FileText(d.ftp.LocalFile), FileLine + "\r\n" + DirLine + "\r\ntotal 24\r\n" + lfLine + "\r\n");
}

// Lists from an open session instead of through ListURL. ListDirectory first asks for the
// directory with PWD, then sends LIST without an argument, so the server lists wherever the
// session currently is.
TEST(FtpListing, DirectoryListingAsksForTheCurrentDirectory)
{
    Script::Session s = Script::Login("anonymous", "secret", {});
    s.steps.push_back({"PWD", {Script::Send("257 \"/home/tester\" is the current directory\r\n")}});
    // The PWD step has to precede the listing steps, so they are appended one by one. The
    // temporary vector lives until the loop ends, which makes moving out of its elements valid.
    for (Script::Step& st : ListSteps("LIST", SendChunks({FileLine + "\r\n" + DirLine + "\r\n"})))
        s.steps.push_back(std::move(st));
    ScriptedDownload d({s});
    int readies = 0;
    bool successAtListed = false;
    d.ftp.OnFtpReady = [&](TObject*) {
        // Ready is raised once after the login and again when the listing is over. The first
        // starts the listing, the second must quit, since nothing else ends a session opened with
        // ConnectURL.
        if (++readies == 1)
            d.ftp.ListDirectory();
        else
            d.ftp.Quit();
    };
    // Success is read inside the event, because the QUIT that follows is a command of its own.
    d.ftp.OnListingDone = [&](TObject*) { successAtListed = d.ftp.Success(); };
    d.ftp.Ftp_URL = "ftp://127.0.0.1/";
    d.ftp.ConnectURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();

    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"PWD", "TYPE A", "PORT *", "LIST", "QUIT"})));
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.ftp.InitialDirectory, "/home/tester");
    EXPECT_EQ(Items(d.ftp.ListingFiles), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(Items(d.ftp.ListingDirs), std::vector<std::string>{"pub"});
    EXPECT_TRUE(successAtListed);
    // Not chained: nothing is saved.
    EXPECT_FALSE(d.LocalFileExists());
}

// The directory is the text between the first two double quotes of the reply. If the quotes are
// missing or not closed the result is empty, and a second quoted word is ignored.
TEST(FtpListing, CurrentDirectoryFromTheReply)
{
    TFtpProbe ftp;
    const std::pair<const char*, const char*> cases[] = {
        {"257 \"/pub/incoming\" is current directory", "/pub/incoming"},
        {"257 \"\" is current directory", ""},
        {"257 \"unterminated", ""},
        {"257 no quotes at all", ""},
        {"257 \"a b\" \"c\"", "a b"},
    };
    for (const auto& [line, dir] : cases) {
        // Set before each case so that a reply without a usable directory is seen to clear the
        // field, not merely to leave it alone.
        ftp.InitialDirectory = "stale";
        ftp.TakeCurrentDirectory(line);
        EXPECT_EQ(ftp.InitialDirectory, dir) << line;
    }
    // The name is cut at 999 characters: 1200 go in, 999 are kept.
    ftp.TakeCurrentDirectory("257 \"" + std::string(1200, 'd') + "\"");
    EXPECT_EQ(ftp.InitialDirectory.size(), 999u);
}

// With ListURL a refused TYPE, PORT or LIST is an error that ends the session at once. One
// ftpeCommandFailed is reported and the scripted QUIT steps are never reached. This differs from a
// refused STOR, which is followed by QUIT and reports no error.
TEST(FtpListing, RefusalsEndTheSession)
{
    struct Case {
        const char* name;
        std::vector<Script::Step> steps;
    };
    const std::vector<Case> cases = {
        {"LIST refused", ListSteps("LIST /pub", {Script::Send("550 Failed to open directory\r\n")})},
        {"TYPE refused", {{"TYPE A", {Script::Send("504 Not implemented\r\n")}}, Script::Quit()}},
        {"PORT refused",
         {{"TYPE A", {Script::Send("200 Ok\r\n")}},
          {"PORT *", {Script::Send("500 Illegal PORT\r\n")}},
          Script::Quit()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret", c.steps)});
        d.ftp.Ftp_URL = "ftp://127.0.0.1/pub";
        d.ftp.ListURL();
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeCommandFailed}) << d.rec.Dump();
        EXPECT_EQ(d.rec.CountOf("sent: QUIT\r\n"), 0);
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_FALSE(d.ftp.Success());
        // ListURL saves the listing after success; after a refusal not even an empty file may be
        // left.
        EXPECT_FALSE(d.LocalFileExists());
    }
}

TEST(FtpListing, EndlessLineEndsTheListing)
{
    // 200 000 bytes without CR LF: the component does not hold them all.
    ScriptedDownload d({Script::Login("anonymous", "secret",
        ListSteps("LIST /", {Script::Send("150 Here it comes\r\n"), Script::Connect(),
                             Script::Data(std::string(200000, 'x')), Script::Hang()}))});
    d.ftp.Ftp_URL = "ftp://127.0.0.1/";
    d.ftp.ListURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeDataTransfer});
    EXPECT_TRUE(d.ftp.PartialDataLine.empty());
    EXPECT_EQ(d.ftp.ListingLines.Count(), 0);
}

// Stops a listing from within the event for its first line. ABOR goes out, the listing ends once
// without success, and the session carries on to an orderly QUIT.
TEST(FtpListing, AbortEndsTheListingNotTheSession)
{
    Script::Session s = Script::Login("anonymous", "secret",
        ListSteps("LIST /", {Script::Send("150 Here it comes\r\n"), Script::Connect(), Script::Data(FileLine + "\r\n")},
                  false));
    // One ABOR brings two replies, 426 for the broken transfer and 226 for the command itself. The
    // client must take both before it sends QUIT; otherwise the second would be read as the answer
    // to QUIT.
    s.steps.push_back({"ABOR", {Script::CloseData(), Script::Wait(50), Script::Send("426 Transfer aborted\r\n"),
                                Script::Send("226 ABOR successful\r\n")}});
    s.steps.push_back(Script::Quit());
    ScriptedDownload d({s});
    auto inner = d.ftp.OnFtpInfo;
    // The saved handler runs first, so the line is already recorded when StopTransfer is called
    // from inside the event.
    d.ftp.OnFtpInfo = [&](TObject* sender, FtpInfo info, const std::string& text) {
        inner(sender, info, text);
        if (info == ftpiListingLine)
            d.ftp.StopTransfer();
    };
    // Starts as true, so that the false expected below can only come from the handler having run.
    bool successAtListed = true;
    d.ftp.OnListingDone = [&](TObject*) {
        d.rec.Events.push_back("listed");
        successAtListed = d.ftp.Success();
    };
    d.ftp.Ftp_URL = "ftp://127.0.0.1/";
    d.ftp.ListURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(),
                             std::vector<std::string>{"TYPE A", "PORT *", "LIST /", "ABOR", "QUIT"})));
    // A stop asked for by the user is no error, although the server answered with 426.
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.rec.CountOf("listed"), 1);
    EXPECT_FALSE(successAtListed);
    EXPECT_FALSE(d.ftp.Aborting);
}

TEST(FtpListing, ForeignDataConnectionIsTurnedAway)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
        ListSteps("LIST /", {Script::Send("150 Here it comes\r\n"), Script::Connect("127.0.0.2"),
                             Script::Data(FileLine + "\r\n"), Script::ExpectDataClosed(5000), Script::Connect(),
                             Script::Data(DirLine + "\r\n"), Script::CloseData(), Script::Wait(50),
                             Script::Send("226 Done\r\n")}))});
    d.ftp.Ftp_URL = "ftp://127.0.0.1/";
    d.ftp.ListURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.server.DataClosedByClient(), std::vector<bool>{true});
    // FileLine came over the foreign connection and must be absent; DirLine came from the server's
    // own address.
    EXPECT_EQ(Items(d.ftp.ListingLines), std::vector<std::string>{DirLine});
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
}

// The file goes out in blocks of 2048 bytes, with one progress event after each. For 4097 bytes
// the counts are 2048, 4096 and 4097, the last block being a single byte; 4096 bytes give no empty
// third block, and an empty file gives no progress at all.
TEST(FtpStore, BlocksOf2048)
{
    struct Case {
        std::size_t size;
        std::vector<std::int64_t> blocks;   // BytesTransferred after each block
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {4096, {2048, 4096}},
        {4097, {2048, 4096, 4097}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ScriptedDownload d({Script::Login("anonymous", "secret", StoreSteps("/up/f.bin", TakeFile()))});
        const std::string content = Pattern(c.size);
        WriteLocal(d.ftp.LocalFile, content);
        std::vector<std::int64_t> blocks;
        auto inner = d.ftp.OnFtpInfo;
        d.ftp.OnFtpInfo = [&](TObject* s, FtpInfo info, const std::string& text) {
            if (info == ftpiProgress) {
                // Progress of a store carries no text, unlike that of a listing, which carries the
                // line.
                EXPECT_EQ(text, "");
                // BytesTransferred already includes the block being reported, hence 2048 and not 0
                // at the first event.
                blocks.push_back(d.ftp.BytesTransferred());
            }
            inner(s, info, text);
        };
        bool successAtStored = false;
        d.ftp.OnFileStored = [&](TObject*) {
            d.rec.Events.push_back("stored");
            successAtStored = d.ftp.Success();
        };
        d.ftp.Ftp_URL = "ftp://127.0.0.1/up/f.bin";
        d.ftp.StoreURL();
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();

        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(),
                                 std::vector<std::string>{"TYPE I", "PORT *", "STOR /up/f.bin", "QUIT"})));
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        EXPECT_EQ(blocks, c.blocks);
        // One entry is expected for the empty file too: the data connection is made and closed
        // even when there is nothing to send.
        ASSERT_EQ(d.server.DataReceived().size(), 1u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary content.
        EXPECT_TRUE(d.server.DataReceived()[0] == content);
        // In FTP's stream mode closing the data connection marks the end of the file, so the
        // server must see the connection end.
        EXPECT_EQ(d.server.DataReceiveEnded(), std::vector<bool>{true});
        EXPECT_EQ(d.rec.CountOf("file size: " + std::to_string(c.size)), 1);
        EXPECT_EQ(d.rec.CountOf("transfer done: Transfer done"), 1);
        EXPECT_TRUE(successAtStored);
        EXPECT_FALSE(d.ftp.FileOpen);
        // The local file is read, never touched.
        EXPECT_TRUE(FileText(d.ftp.LocalFile) == content);
    }
}

// Stops a store after its second block. The file of 1048576 bytes would take 512 blocks, but only
// 2 * 2048 = 4096 bytes may arrive, and the local file must be closed.
TEST(FtpStore, AbortStopsAtTheNextBlock)
{
    Script::Session s = Script::Login("anonymous", "secret",
        StoreSteps("/big", {Script::Send("150 Ok to send data\r\n"), Script::Connect()}, false));
    // The server starts reading only once ABOR has come. What it then receives is what the client
    // had sent before stopping, followed by the two replies to the abort.
    s.steps.push_back({"ABOR", {Script::ReceiveData(5000), Script::Send("426 Failure reading network stream\r\n"),
                                Script::Send("226 ABOR successful\r\n")}});
    s.steps.push_back(Script::Quit());
    ScriptedDownload d({s});
    WriteLocal(d.ftp.LocalFile, Pattern(1 << 20));
    int blocks = 0;
    auto inner = d.ftp.OnFtpInfo;
    d.ftp.OnFtpInfo = [&](TObject* sender, FtpInfo info, const std::string& text) {
        inner(sender, info, text);
        // The counter is raised only for progress events, since the second operand is skipped for
        // other kinds. It goes on counting after the stop, so the final value of 2 shows that no
        // third block was sent.
        if (info == ftpiProgress && ++blocks == 2)
            d.ftp.StopTransfer();   // as the progress window's skip would, while the store runs
    };
    bool successAtStored = true;
    d.ftp.OnFileStored = [&](TObject*) {
        d.rec.Events.push_back("stored");
        successAtStored = d.ftp.Success();
    };
    d.ftp.Ftp_URL = "ftp://127.0.0.1/big";
    d.ftp.StoreURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();

    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(),
                             std::vector<std::string>{"TYPE I", "PORT *", "STOR /big", "ABOR", "QUIT"})));
    EXPECT_EQ(blocks, 2);
    ASSERT_EQ(d.server.DataReceived().size(), 1u);
    EXPECT_EQ(d.server.DataReceived()[0].size(), 4096u);
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.rec.CountOf("transfer done: Transfer done"), 1);
    EXPECT_EQ(d.rec.CountOf("stored"), 1);
    EXPECT_FALSE(successAtStored);
    EXPECT_FALSE(d.ftp.FileOpen);
    EXPECT_FALSE(d.ftp.Aborting);
}

// However a store fails, the file must be closed and unchanged, Success must be false and the
// session must end once. How the failure is reported depends on whether it comes as a reply or as
// a broken data connection.
TEST(FtpStore, FailuresCloseTheLocalFile)
{
    struct Case {
        const char* name;
        std::vector<Script::Action> stor;
        bool refused;   // false: a reset, which may show first as the failed send or as the reply
    };
    const std::vector<Case> cases = {
        {"STOR refused", {Script::Send("553 Could not create file\r\n")}, true},
        {"426 while sending",
         {Script::Send("150 Ok\r\n"), Script::Connect(), Script::Wait(100),
          Script::Send("426 Connection closed; transfer aborted\r\n"), Script::Wait(500), Script::CloseData()},
         true},
        {"data connection reset",
         {Script::Send("150 Ok\r\n"), Script::Connect(), Script::Wait(200), Script::ResetData(),
          Script::Send("426 Connection reset\r\n")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret", StoreSteps("/f", c.stor))});
        // Larger than the socket buffers take at once, so the store is still
        // sending when the server gives up.
        WriteLocal(d.ftp.LocalFile, Pattern(32 << 20));
        bool successAtStored = false;
        d.ftp.OnFileStored = [&](TObject*) {
            d.rec.Events.push_back("stored");
            successAtStored = d.ftp.Success();
        };
        d.ftp.Ftp_URL = "ftp://127.0.0.1/f";
        d.ftp.StoreURL();
        ASSERT_TRUE(d.rec.WaitQuits(1, 30000)) << d.rec.Dump();
        // A 426 is a transfer the server broke off, not a refusal.
        const int failed = d.rec.CountOf("command failed") +
                           d.rec.CountOf("command failed: The server aborted the transfer (426)");
        if (c.refused) {
            // A negative reply to STOR counts as a failed command and not as an error: the stored
            // event is still raised, with Success false, and QUIT is sent as usual.
            EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
            // The search is limited to position 0, so it tests whether the case name begins with
            // "426" and picks the wording that carries the code.
            EXPECT_EQ(d.rec.CountOf(std::string(c.name).rfind("426", 0) == 0
                                        ? "command failed: The server aborted the transfer (426)"
                                        : "command failed"),
                      1);
            EXPECT_EQ(d.rec.CountOf("sent: QUIT\r\n"), 1);
            EXPECT_EQ(d.rec.CountOf("stored"), 1);
        } else {
            // Whichever is noticed first decides: a failed send gives one data transfer error,
            // while the 426 gives one failed command and no error. Both together, or neither,
            // would fail the test.
            const bool failedSend = d.rec.ErrorCodes == std::vector<FtpError>{ftpeDataTransfer};
            EXPECT_TRUE(failedSend || (d.rec.Errors == 0 && failed == 1)) << d.rec.Dump();
        }
        EXPECT_FALSE(successAtStored);
        EXPECT_FALSE(d.ftp.Success());
        EXPECT_FALSE(d.ftp.FileOpen);
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_EQ(FileText(d.ftp.LocalFile).size(), 32u << 20);
    }
}

TEST(FtpStore, ServerConnectingAtPortGetsTheFileAfterStor)
{
    // Some servers open the data connection as soon as PORT is accepted;
    // the file must not go out before STOR.
    Script::Session s = Script::Login("anonymous", "secret", {});
    s.steps.push_back({"TYPE I", {Script::Send("200 Type set\r\n")}});
    // The data connection is open 100 ms before PORT is answered, which gives a client that sends
    // on connect time to send too early.
    s.steps.push_back({"PORT *", {Script::Connect(), Script::Wait(100), Script::Send("200 Active data connection established\r\n")}});
    s.steps.push_back({"STOR /early", {Script::Send("125 Data connection already open\r\n"), Script::ReceiveData(5000),
                                       Script::Send("226 Transfer complete\r\n")}});
    s.steps.push_back(Script::Quit());
    ScriptedDownload d({s});
    // 10000 bytes are four full blocks, 8192 bytes, and a last one of 1808. That makes the five
    // progress events expected at the end.
    const std::string content = Pattern(10000);
    WriteLocal(d.ftp.LocalFile, content);
    std::vector<std::int32_t> statesAtBlocks;
    auto inner = d.ftp.OnFtpInfo;
    d.ftp.OnFtpInfo = [&](TObject* sender, FtpInfo info, const std::string& text) {
        // Notes which command the client was waiting on when the block was reported; a block sent
        // too early would show the PORT state instead of rsStor.
        if (info == ftpiProgress)
            statesAtBlocks.push_back(d.ftp.ReplyState);
        inner(sender, info, text);
    };
    d.ftp.Ftp_URL = "ftp://127.0.0.1/early";
    d.ftp.StoreURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    ASSERT_EQ(d.server.DataReceived().size(), 1u);
    EXPECT_TRUE(d.server.DataReceived()[0] == content);
    EXPECT_TRUE(d.ftp.Success());
    EXPECT_EQ(d.rec.CountOf("stored"), 1);
    // Every block went out after STOR.
    EXPECT_EQ(statesAtBlocks, std::vector<std::int32_t>(5, rsStor));
}

// The login still takes place, but the file cannot be opened, so neither TYPE nor PORT nor STOR is
// sent. The session ends without QUIT, and the scripted QUIT step stays unused.
TEST(FtpStore, MissingLocalFileSendsNoTransferCommand)
{
    ScriptedDownload d({Script::Login("anonymous", "secret", {Script::Quit()})});
    d.ftp.LocalFile = d.dir / "no-such-file";
    d.ftp.Ftp_URL = "ftp://127.0.0.1/f";
    d.ftp.StoreURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeLocalFileOpen});
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), LoginTranscript()));
}

TEST(FtpStore, ForeignDataConnectionIsTurnedAway)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
        StoreSteps("/f", {Script::Send("150 Ok\r\n"), Script::Connect("127.0.0.2"), Script::ExpectDataClosed(5000),
                          Script::Connect(), Script::ReceiveData(5000), Script::Send("226 Done\r\n")}))});
    WriteLocal(d.ftp.LocalFile, "for the server only");
    d.ftp.Ftp_URL = "ftp://127.0.0.1/f";
    d.ftp.StoreURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.server.DataClosedByClient(), std::vector<bool>{true});
    EXPECT_EQ(d.server.DataReceived(), std::vector<std::string>{"for the server only"});
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_TRUE(d.ftp.Success());
}

// The URL names the old path and the argument the new one. RNTO may follow only a 350 to RNFR, so
// a refused RNFR goes straight to QUIT. The renamed event is raised once in each case, even if the
// control connection is lost.
TEST(FtpRename, Replies)
{
    struct Case {
        const char* name;
        std::vector<Script::Step> steps;
        std::vector<std::string> commands;
        bool success;
    };
    const std::vector<Case> cases = {
        {"renamed",
         {{"RNFR /a.txt", {Script::Send("350 Ready for RNTO\r\n")}},
          {"RNTO /b.txt", {Script::Send("250 Rename successful\r\n")}},
          Script::Quit()},
         {"RNFR /a.txt", "RNTO /b.txt", "QUIT"},
         true},
        {"RNFR refused",
         {{"RNFR /a.txt", {Script::Send("550 No such file\r\n")}}, Script::Quit()},
         {"RNFR /a.txt", "QUIT"},
         false},
        {"RNTO refused",
         {{"RNFR /a.txt", {Script::Send("350 Ready\r\n")}},
          {"RNTO /b.txt", {Script::Send("553 Not allowed\r\n")}},
          Script::Quit()},
         {"RNFR /a.txt", "RNTO /b.txt", "QUIT"},
         false},
        {"control closed", {{"RNFR /a.txt", {Script::Close()}}}, {"RNFR /a.txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret", c.steps)});
        // Starts as the opposite of the expected value, so a handler that never runs fails the
        // check.
        bool successAtRenamed = !c.success;
        d.ftp.OnFileRenamed = [&](TObject*) {
            d.rec.Events.push_back("renamed");
            successAtRenamed = d.ftp.Success();
        };
        d.ftp.Ftp_URL = "ftp://127.0.0.1/a.txt";
        d.ftp.RenameURL("/b.txt");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), c.commands)));
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        EXPECT_EQ(d.rec.CountOf("renamed"), 1);
        EXPECT_EQ(successAtRenamed, c.success);
        // A closed control connection brings no reply, so there is no failed command to report,
        // although the rename did not succeed.
        EXPECT_EQ(d.rec.CountOf("command failed"), c.success || std::string(c.name) == "control closed" ? 0 : 1);
    }
}

// The completion kind passed with the command selects the event raised for it. That event comes
// after a refusal too, as the DELE case shows, and Success tells the two outcomes apart. A refused
// command leaves the session open, so ready is raised again.
TEST(FtpCommand, SingleCommandsAndTheirEvents)
{
    struct Case {
        std::string command;
        TCompletionKind kind;
        std::string reply;
        std::string event;
        bool success;
    };
    const std::vector<Case> cases = {
        {"MKD /new", ckDirectoryCreated, "257 \"/new\" created\r\n", "mkd", true},
        {"CWD /pub", ckDirectoryChanged, "250 Directory changed\r\n", "cwd", true},
        {"DELE /x", ckFileDeleted, "550 Permission denied\r\n", "deleted", false},
        {"RMD /old", ckDirectoryDeleted, "250 Removed\r\n", "rmd", true},
        {"NOOP", ckNone, "200 NOOP ok\r\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ScriptedDownload d(
            {Script::Login("anonymous", "secret", {{c.command, {Script::Send(c.reply)}}, Script::Quit()})});
        int readies = 0;
        bool successAtSecondReady = !c.success;
        d.ftp.OnFtpReady = [&](TObject*) {
            if (++readies == 1) {
                d.ftp.SendFtpCommand(c.command, c.kind);
                // The first command is still waiting for its reply, so this one is dropped with a
                // busy report; the transcript below must not contain it.
                d.ftp.SendFtpCommand("NOOP");   // busy: refused
            } else if (readies == 2) {
                successAtSecondReady = d.ftp.Success();
                d.ftp.Quit();
            }
        };
        d.ftp.Ftp_URL = "ftp://127.0.0.1/";
        d.ftp.ConnectURL();
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), std::vector<std::string>{c.command, "QUIT"})));
        EXPECT_EQ(d.rec.CountOf("busy"), 1);
        EXPECT_EQ(successAtSecondReady, c.success);
        // ckNone has no event of its own, so the NOOP case has nothing to count here.
        if (!c.event.empty()) {
            EXPECT_EQ(d.rec.CountOf(c.event), 1) << d.rec.Dump();
        }
        EXPECT_EQ(d.rec.CountOf("command failed"), c.success ? 0 : 1);
    }
}

// A CR LF inside an argument would reach the server as a second command, here a DELE. Each refusal
// reports an error, sends nothing and raises ready again, which leads to the next attempt: the new
// name, a raw command, a remote path with a lone LF and at last QUIT.
TEST(FtpCommand, LineBreaksInArgumentsAreRefused)
{
    ScriptedDownload d({Script::Login("anonymous", "secret", {Script::Quit()})});
    int readies = 0;
    d.ftp.OnFtpReady = [&](TObject*) {
        ++readies;
        if (readies == 1) {
            d.ftp.RemoteFile = "/a";
            d.ftp.RenameFile("b\r\nDELE /c");
        } else if (readies == 2) {
            d.ftp.SendFtpCommand("NOOP\r\nDELE /c");
        } else if (readies == 3) {
            d.ftp.RemoteFile = "/a\nb";
            d.ftp.ListFile();
        } else {
            d.ftp.Quit();
        }
    };
    d.ftp.Ftp_URL = "ftp://127.0.0.1/";
    d.ftp.ConnectURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), std::vector<std::string>{"QUIT"})));
    // The bad new name and the raw command are reported as failed commands, the bad remote path as
    // a missing remote file.
    EXPECT_EQ(d.rec.ErrorCodes, (std::vector<FtpError>{ftpeCommandFailed, ftpeCommandFailed, ftpeNoRemoteFile}));
}

// Without a connection the five operations each report "disconnected" and start nothing.
TEST(FtpCommand, OperationsNeedASession)
{
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    ftp.ListDirectory();
    ftp.ListFile();
    ftp.StoreFile();
    ftp.RenameFile("x");
    ftp.SendFtpCommand("NOOP");
    EXPECT_EQ(rec.CountOf("disconnected"), 5);
    // Gives events that might have been queued time to arrive before the absence of a ready event
    // is checked.
    PumpFor(50);
    EXPECT_EQ(rec.Readies, 0);
    EXPECT_FALSE(ftp.Busy());
}

TEST(FtpDataStep, EveryTransferTakesTheSameStepAfterType)
{
    // Retrieve, listing and store: an accepted TYPE goes on with PORT and
    // the transfer command; a refused one ends the session before any PORT.
    enum class Op { Retrieve, List, Store };
    struct Case {
        const char* name;
        Op op;
        const char* type;
        const char* command;
        std::vector<Script::Action> answer;
        // For a refused TYPE only the first entry is expected after the login states; an accepted
        // one passes through all three.
        std::vector<std::string> states;   // TYPE, PORT, the transfer command
    };
    const std::vector<Case> cases = {
        {"retrieve", Op::Retrieve, "TYPE I", "RETR /f", SendFile("hello"), {"rsRetrType", "rsRetrPort", "rsRetr"}},
        {"listing", Op::List, "TYPE A", "LIST /f", SendChunks({FileLine + "\r\n"}),
         {"rsListFileType", "rsListFilePort", "rsListFile"}},
        {"store", Op::Store, "TYPE I", "STOR /f", TakeFile(), {"rsStorType", "rsStorPort", "rsStor"}},
    };
    const std::vector<std::string> login = {"rsGreeting", "rsUser", "rsPass", "rsSyst", "rsIdle"};
    for (const Case& c : cases) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (refused ? ", TYPE refused" : ""));
            std::vector<Script::Step> steps;
            if (refused) {
                // No QUIT step follows, because the client must end the session without sending
                // one.
                steps = {{c.type, {Script::Send("504 Not implemented\r\n")}}};
            } else {
                steps = {{c.type, {Script::Send("200 Type set\r\n")}},
                         {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
                         {c.command, c.answer},
                         Script::Quit()};
            }
            ScriptedDownload d({Script::Login("anonymous", "secret", steps)});
            d.ftp.Ftp_URL = "ftp://127.0.0.1/f";
            switch (c.op) {
            case Op::Retrieve: d.ftp.RetrieveURL(); break;
            case Op::List: d.ftp.ListURL(); break;
            case Op::Store:
                // Needed in the refused run as well: without a local file the store would stop
                // before TYPE, and the refusal would not be tested.
                WriteLocal(d.ftp.LocalFile, "hello");
                d.ftp.StoreURL();
                break;
            }
            ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
            EXPECT_EQ(d.rec.Quits, 1);
            if (refused) {
                EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), std::vector<std::string>{c.type})));
                EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeCommandFailed}) << d.rec.Dump();
                EXPECT_EQ(d.rec.States, Concat(login, std::vector<std::string>{c.states[0]}));
                EXPECT_FALSE(d.ftp.Success());
            } else {
                EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                                         Concat(LoginTranscript(), std::vector<std::string>{c.type, "PORT *", c.command, "QUIT"})));
                EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
                // The first rsIdle follows the finished transfer, and QUIT then adds rsQuit and a
                // last rsIdle.
                EXPECT_EQ(d.rec.States, Concat(login, c.states, std::vector<std::string>{"rsIdle", "rsQuit", "rsIdle"}));
                EXPECT_TRUE(d.ftp.Success());
            }
        }
    }
}
