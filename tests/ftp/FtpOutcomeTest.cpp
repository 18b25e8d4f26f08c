// The rule for "the operation came to its end whole": over a table of what
// was seen, and over what the ready message records of real retrieves,
// stores and renames against the scripted server.
#include "ftp/FtpOutcome.h"
#include "tests/ftp/Scripts.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using K = TTransferOutcome;

// A transfer that came whole: both halves, no abort, nothing failed.
TTransferSeen Whole(std::int64_t bytes, std::optional<std::int64_t> announced = std::nullopt)
{
    // A fresh record supplies the fields not set here, and the table leans on that: Whole(10, 10)
    // can only come out complete if the offset starts at zero and the abort flag starts off.
    TTransferSeen s;
    s.awaited = TAwaitedEnd::BothHalves;
    s.success = s.dataDone = s.controlDone = true;
    s.bytes = bytes;
    s.announcedSize = announced;
    return s;
}

// Takes the record by value, so each row changes a copy of its own, and returns it so that the
// change fits inside the table's initialiser.
template <typename Change>
TTransferSeen With(TTransferSeen s, Change change)
{
    change(s);
    return s;
}

// A row leaves out bytes and expected unless its kind is Incomplete, because they are compared for
// that kind alone.
struct JudgeCase {
    const char* name;
    TTransferSeen seen;
    K::TKind kind;
    std::int64_t bytes = 0;
    std::int64_t expected = 0;
};

// Rows with two things wrong fix the order of judgement: an aborted transfer with 5 of 10 bytes
// must come out Failed, not Incomplete, so the failure checks have to win over the count.
TEST(FtpOutcome, JudgedOverWhatWasSeen)
{
    // The count that is judged is offset plus bytes. With offset 4 and 6 bytes, an announced 10 is
    // whole, while an announced 6 gives Incomplete with 10 against 6. The large rows need 64-bit
    // sums: 5000000000 + 1 must equal 5000000001.
    const std::vector<JudgeCase> cases = {
        {"whole, no size announced", Whole(10), K::Complete},
        {"whole, as announced", Whole(10, 10), K::Complete},
        {"empty, as announced", Whole(0, 0), K::Complete},
        {"past 2^32, as announced", Whole(5000000000LL, 5000000000LL), K::Complete},
        {"short of the size", Whole(5, 10), K::Incomplete, 5, 10},
        {"more than the size", Whole(5, 3), K::Incomplete, 5, 3},
        {"a negative size", Whole(0, -5), K::Incomplete, 0, -5},
        // A continued file counts what it held before REST.
        {"continued, whole", With(Whole(6, 10), [](auto& s) { s.offset = 4; }), K::Complete},
        {"continued, the rest alone is not whole", With(Whole(6, 6), [](auto& s) { s.offset = 4; }), K::Incomplete,
         10, 6},
        {"continued, short", With(Whole(3, 10), [](auto& s) { s.offset = 4; }), K::Incomplete, 7, 10},
        {"continued past 2^32", With(Whole(1, 5000000001LL), [](auto& s) { s.offset = 5000000000LL; }), K::Complete},
        // Text: the announced size is the server's on its disk, and judges
        // nothing; the halves still do.
        {"text, more than the size", With(Whole(25, 22), [](auto& s) { s.text = true; }), K::Complete},
        {"text, short of the size", With(Whole(5, 22), [](auto& s) { s.text = true; }), K::Complete},
        {"text, no final reply", With(Whole(25, 22), [](auto& s) { s.text = true; s.controlDone = false; }), K::Failed},
        {"no data half", With(Whole(10, 10), [](auto& s) { s.dataDone = false; }), K::Failed},
        {"no final reply", With(Whole(10, 10), [](auto& s) { s.controlDone = false; }), K::Failed},
        {"aborted", With(Whole(10, 10), [](auto& s) { s.aborting = true; }), K::Failed},
        {"reported failed", With(Whole(10, 10), [](auto& s) { s.success = false; }), K::Failed},
        // A failure is a failure, whatever the count.
        {"aborted and short", With(Whole(5, 10), [](auto& s) { s.aborting = true; }), K::Failed},
        {"failed and short", With(Whole(5, 10), [](auto& s) { s.success = false; }), K::Failed},
        // A single command: back to idle is all; halves and sizes are not its own.
        {"command answered",
         With(Whole(0, 10), [](auto& s) { s.awaited = TAwaitedEnd::BackToIdle; s.backToIdle = true;
                                          // With both halves cleared and 0 bytes against an
                                          // announced 10, this row would fail under BothHalves; it
                                          // is complete only because BackToIdle looks at neither.
                                          s.dataDone = s.controlDone = false; }),
         K::Complete},
        {"command still awaiting its reply",
         With(Whole(10), [](auto& s) { s.awaited = TAwaitedEnd::BackToIdle; s.backToIdle = false; }), K::Failed},
        {"command refused",
         With(Whole(10), [](auto& s) { s.awaited = TAwaitedEnd::BackToIdle; s.backToIdle = true; s.success = false; }),
         K::Failed},
        // A login, or no operation: the flag alone.
        {"nothing awaited", With(Whole(5, 10), [](auto& s) { s.awaited = TAwaitedEnd::Nothing; s.dataDone = false; }),
         K::Complete},
        {"nothing awaited, failed", With(Whole(10), [](auto& s) { s.awaited = TAwaitedEnd::Nothing; s.success = false; }),
         K::Failed},
        {"nothing seen", TTransferSeen{}, K::Failed},
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TTransferOutcome outcome = Judge(c.seen);
        EXPECT_EQ(static_cast<int>(outcome.kind), static_cast<int>(c.kind));
        // Rows of the other kinds hold zeros here, not expectations, so comparing them would fail
        // a whole transfer for no reason.
        if (c.kind == K::Incomplete) {
            EXPECT_EQ(outcome.bytes, c.bytes);
            EXPECT_EQ(outcome.expected, c.expected);
        }
    }
}

// An empty announced is itself an expectation, that the record holds no size, and not a check left
// out.
struct RetrieveCase {
    const char* name;
    std::vector<Script::Action> retr;
    std::optional<std::int64_t> announced;
    std::int64_t bytes;
    K::TKind kind;
    bool fileStays;   // the component leaves the file to its owner
};

// Links the table above to real sessions: the component fills the record during a scripted
// retrieve, and the same Judge is then applied to it.
TEST(FtpOutcome, TheReadyMessageRecordsWhatARetrieveSaw)
{
    const std::string data = "0123456789";
    // Builds the server's side of an active-mode RETR. The pause after closing the data connection
    // lets the end of the data go ahead of the 226. The data is captured by reference, so it must
    // outlive each call.
    auto sent = [&data](const std::string& preliminary) {
        return std::vector<Script::Action>{Script::Send(preliminary), Script::Connect(), Script::Data(data),
                                           Script::CloseData(), Script::Wait(50), Script::Send("226 Done\r\n")};
    };
    // The same ten bytes are judged against different replies: 20 announced gives Incomplete, and
    // a later 125 with 10 replaces the 20 and gives Complete. The refused row never opens a data
    // connection, so it expects no size, no bytes and no file.
    const std::vector<RetrieveCase> cases = {
        {"as announced", SendFile(data), 10, 10, K::Complete, true},
        {"no size", sent("150 Opening data connection\r\n"), std::nullopt, 10, K::Complete, true},
        {"short of the size", sent("150 Opening (20 bytes)\r\n"), 20, 10, K::Incomplete, true},
        {"a size that is no number", sent("150 Opening (many bytes)\r\n"), std::nullopt, 10, K::Complete, true},
        // A second preliminary reply whose size is no number keeps the first.
        {"then one that is no number", sent("150 Opening (20 bytes)\r\n125 Still (many bytes)\r\n"), 20, 10,
         K::Incomplete, true},
        {"then another", sent("150 Opening (20 bytes)\r\n125 Still (10 bytes)\r\n"), 10, 10, K::Complete, true},
        {"refused", {Script::Send("550 No such file\r\n")}, std::nullopt, 0, K::Failed, false},
    };
    for (const RetrieveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/f", c.retr))});
        // Stays empty if the event never fires, which the assertion after the wait tells apart
        // from a record full of defaults.
        std::optional<TTransferSeen> seen;
        bool fileAtReceived = false;
        // The record is copied and the file looked for inside the event, so nothing that happens
        // during the following QUIT can alter what is checked.
        d.ftp.OnFileReceived = [&](TObject*) {
            seen = d.ftp.TransferSeen();
            fileAtReceived = d.LocalFileExists();
        };
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        // Has to be an assertion that stops the test, since the lines below dereference the
        // optional.
        ASSERT_TRUE(seen);
        // Holds for the refused row as well: what a retrieve awaits does not depend on how far it
        // got.
        EXPECT_EQ(static_cast<int>(seen->awaited), static_cast<int>(TAwaitedEnd::BothHalves));
        EXPECT_EQ(seen->announcedSize, c.announced);
        EXPECT_EQ(seen->bytes, c.bytes);
        EXPECT_EQ(static_cast<int>(Judge(*seen).kind), static_cast<int>(c.kind));
        EXPECT_EQ(fileAtReceived, c.fileStays);
    }
}

TEST(FtpOutcome, TheReadyMessageRecordsWhatAStoreAndARenameSaw)
{
    {
        SCOPED_TRACE("store");
        // The port in the client's PORT command differs from run to run, hence the wildcard. The
        // limit of 10000 lies above the 3000 bytes that are stored.
        ScriptedDownload d({Script::Login("anonymous", "secret",
                                          {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                           {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
                                           {"STOR /up", {Script::Send("150 Ok to send data\r\n"), Script::Connect(),
                                                         Script::ReceiveData(10000), Script::Send("226 Done\r\n")}},
                                           {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}})});
        {
            // The inner block closes the stream before StoreURL runs, so all 3000 bytes have been
            // flushed to the file by then.
            std::ofstream out(d.ftp.LocalFile, std::ios::binary);
            out << std::string(3000, 's');
        }
        std::optional<TTransferSeen> seen;
        d.ftp.OnFileStored = [&](TObject*) { seen = d.ftp.TransferSeen(); };
        d.ftp.Ftp_URL = "ftp://127.0.0.1/up";
        d.ftp.StoreURL();
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        ASSERT_TRUE(seen);
        EXPECT_EQ(static_cast<int>(seen->awaited), static_cast<int>(TAwaitedEnd::BothHalves));
        // The 150 in this script names no size, so for a store the announced figure has to come
        // from the client's side.
        EXPECT_EQ(seen->announcedSize, 3000);
        EXPECT_EQ(seen->bytes, 3000);
        EXPECT_EQ(static_cast<int>(Judge(*seen).kind), static_cast<int>(K::Complete));
    }
    {
        SCOPED_TRACE("rename");
        ScriptedDownload d({Script::Login("anonymous", "secret",
                                          {{"RNFR /a", {Script::Send("350 Ready\r\n")}},
                                           {"RNTO /b", {Script::Send("250 Renamed\r\n")}},
                                           {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}})});
        // A rename has no data connection and takes two commands, RNFR and RNTO; the record is
        // taken once the event reports the pair done.
        std::optional<TTransferSeen> seen;
        d.ftp.OnFileRenamed = [&](TObject*) { seen = d.ftp.TransferSeen(); };
        d.ftp.Ftp_URL = "ftp://127.0.0.1/a";
        d.ftp.RenameURL("/b");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        ASSERT_TRUE(seen);
        EXPECT_EQ(static_cast<int>(seen->awaited), static_cast<int>(TAwaitedEnd::BackToIdle));
        EXPECT_TRUE(seen->backToIdle);
        // Complete must therefore follow from the return to idle and the success flag, with no
        // size to compare.
        EXPECT_FALSE(seen->announcedSize);
        EXPECT_EQ(static_cast<int>(Judge(*seen).kind), static_cast<int>(K::Complete));
    }
}

}  // namespace
