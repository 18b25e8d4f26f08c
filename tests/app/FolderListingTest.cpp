// Folder links listed against the scripted server: MLSD when FEAT offers
// it, else LIST read by the listing parser for each server type; nested
// and empty folders, the depth limit, links, a folder gone in the middle,
// and names from a listing that cannot be local names.
#include "app/FolderLinks.h"
#include "ftp/Ftp.h"
#include "ftp/FtpFolderLister.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Script = ScriptedFtpServer;

// The MLST line is what tells the two replies apart for the lister: cases using this text script
// MLSD commands, while those with FeatPlain or a refused FEAT script LIST.
const std::string FeatMlsd = "211-Features:\r\n EPSV\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End\r\n";
const std::string FeatPlain = "211-Features:\r\n EPSV\r\n MDTM\r\n SIZE\r\n211 End\r\n";

// One folder of the script: the listing command and its lines, or a refusal.
struct Folder {
    // The refusal and the last chunk default to empty, so a plain folder is written as a command
    // and its lines, and an empty folder as a command with {}.
    Folder(std::string c, std::vector<std::string> l, std::string r = {}, std::string last = {})
        : command(std::move(c)), lines(std::move(l)), refusal(std::move(r)), lastChunk(std::move(last))
    {
    }
    std::string command;
    std::vector<std::string> lines;
    std::string refusal;     // e.g. "550 No such directory": no listing
    std::string lastChunk;   // sent after the lines, in a write of its own
};

// Builds the session after login as one fixed sequence: FEAT once, then TYPE A, PORT and the
// listing command for each folder, then QUIT. The order of the folders is therefore the order in
// which the lister has to ask for them; a case that lists "sub" before "empty" expects that order
// on the wire.
std::vector<Script::Step> FolderSteps(const std::string& feat, const std::vector<Folder>& folders)
{
    std::vector<Script::Step> steps = {{"FEAT", {Script::Send(feat)}}};
    for (const Folder& f : folders) {
        steps.push_back({"TYPE A", {Script::Send("200 Type set to A\r\n")}});
        steps.push_back({"PORT *", {Script::Send("200 PORT command successful\r\n")}});
        // A refused folder still costs a TYPE and a PORT, but its command gets only the refusal
        // and no data connection. The session stays open, so the steps of the next folder follow
        // directly.
        if (!f.refusal.empty()) {
            steps.push_back({f.command, {Script::Send(f.refusal + "\r\n")}});
            continue;
        }
        std::string text;
        for (const std::string& line : f.lines)
            text += line + "\r\n";
        std::vector<Script::Action> list = {Script::Send("150 Here comes the listing\r\n"), Script::Connect()};
        // An empty folder sends no data at all: the connection is opened and closed again, which
        // the lister has to take as a complete listing of nothing.
        if (!text.empty())
            list.push_back(Script::Data(text));
        // The pause keeps the last chunk apart from the lines before it, so what it does to the
        // reception cannot touch entries already sent.
        if (!f.lastChunk.empty()) {
            list.push_back(Script::Wait(50));
            list.push_back(Script::Data(f.lastChunk));
        }
        // The data connection closes before the 226 goes out, with a pause between, so the lister
        // meets the end of the data first and still has to wait for the final reply.
        list.push_back(Script::CloseData());
        list.push_back(Script::Wait(50));
        list.push_back(Script::Send("226 Directory send OK\r\n"));
        steps.push_back({f.command, list});
    }
    steps.push_back({"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}});
    return steps;
}

// What one run leaves behind, copied out of the lister and the server so that a test can look at
// it after both are gone.
struct Listed {
    bool finished = false, ok = false;
    std::vector<std::string> progress;   // the queue window's text after each folder
    std::vector<std::string> files;      // "local/path size"
    std::vector<std::string> log;
    std::vector<std::string> transcript;
};

// Runs one lister against one scripted session from start to finish and returns what it saw. A
// depth or file bound passed here replaces the lister's own before the start.
Listed ListAgainst(const Script::Session& session, int depth = 16, const std::string& path = "/pub/",
                   int maxFiles = FolderTreeMaxFiles)
{
    Script server({session});
    auto ftp = std::make_unique<TFtp>();
    ftp->UserName = "anonymous";
    ftp->UserPassword = "secret";
    // Active mode matches the script, which answers PORT and opens the data connection from the
    // server's side.
    ftp->DataMode = TDataMode::Active;
    // With paths taken from the login folder, "/pub/" of the link goes out as "pub/", which is why
    // the scripted commands read "MLSD pub/" without a leading slash.
    ftp->UrlPaths = TUrlPaths::Login;
    ftp->TimeOutIdle = 10;
    // The lister takes the client over here, so the client's options have to be set before this
    // line; ftp is null afterwards.
    TFolderLister lister(std::move(ftp));
    lister.MaxDepth = depth;
    lister.MaxFiles = maxFiles;
    Listed result;
    lister.OnLog = [&](const std::string& line) { result.log.push_back(line); };
    lister.OnProgress = [&] { result.progress.push_back(lister.ProgressText()); };
    lister.Start("ftp://127.0.0.1:" + std::to_string(server.Port()) + path);
    // The lister works through events, so they are pumped until it is done or the limit runs out.
    // A timeout is recorded as a failure but the results are still gathered, which leaves the log
    // for the message.
    EXPECT_TRUE(PumpUntil([&] { return lister.Finished(); }, 15000));
    result.finished = lister.Finished();
    result.ok = lister.Succeeded();
    // Each file becomes one line of text: local path, size or "?" when none is known, and the
    // modify time when there is one. An MLSD entry gives "a.txt 3 20200102030405", a LIST entry
    // just "x 1".
    for (const TListedFile& f : lister.Files())
        result.files.push_back(TreeLocalName(f.localFolders, f.localName) + " " +
                               (f.size ? std::to_string(*f.size) : std::string("?")) +
                               (f.modify ? " " + *f.modify : std::string()));
    result.transcript = server.Transcript();
    return result;
}

// Compares whole lines. Messages that hold the server's port differ from run to run and are
// matched by their beginning in the tests instead.
bool Logged(const Listed& l, const std::string& line)
{
    return std::find(l.log.begin(), l.log.end(), line) != l.log.end();
}

std::string Text(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += "  " + l + "\n";
    return text;
}

// The syst reply is written without its line end, which the test adds; feat brings its own because
// it can span several lines.
struct Case {
    const char* name;
    std::string syst, feat;
    std::vector<Folder> folders;
    int depth;
    std::vector<std::string> files;
    std::vector<std::string> logged;
};

}   // namespace

TEST(FolderListing, EachServerKindAndShapeOfTree)
{
    // A folder's own files come before those of its subfolders, even where the listing names the
    // subfolder first: "read me.txt" precedes "sub/x". For VMS the version is cut off
    // ("README.TXT;3" gives README.TXT), DOCS.DIR;1 is asked for as pub/DOCS/, and a long name
    // takes its size from the following line. VM joins name and type with a dot. With a depth of
    // 1, pub/one/ is still listed but one/two is only logged.
    const std::vector<Case> cases = {
        {"MLSD nested, with a link and an empty folder",
         "215 UNIX Type: L8",
         FeatMlsd,
         {{"MLSD pub/",
           {"type=cdir;modify=20200101000000; .", "type=pdir; ..", "type=file;size=3;modify=20200102030405; a.txt",
            "type=dir;modify=20200101000000; sub", "type=OS.unix=slink:/etc;size=4; link", "type=dir; empty"}},
          {"MLSD pub/sub/", {"type=file;size=5;modify=20210101000000.123; b c.txt"}},
          {"MLSD pub/empty/", {}}},
         16,
         {"a.txt 3 20200102030405", "sub/b c.txt 5 20210101000000.123"},
         {"Symbolic link not followed: link"}},
        {"LIST, UNIX, no FEAT",
         "215 UNIX Type: L8",
         "500 FEAT not understood\r\n",
         {{"LIST pub/",
           {"total 24", "drwxr-xr-x   2 ftp  ftp    512 Jun 19 12:00 sub",
            "-rw-r--r--   1 ftp  ftp   1234 Jun 19  1996 read me.txt",
            "lrwxrwxrwx   1 root root 7 Jun 19  1996 bin -> usr/bin"}},
          {"LIST pub/sub/", {"-rw-r--r--   1 ftp  ftp      1 Jun 19  1996 x"}}},
         16,
         {"read me.txt 1234", "sub/x 1"},
         {"Symbolic link not followed: bin"}},
        {"LIST, UNIX, FEAT without MLST",
         "215 UNIX Type: L8",
         FeatPlain,
         {{"LIST pub/", {"-rw-r--r--   1 ftp  ftp   7 Jun 19  1996 only"}}},
         16,
         {"only 7"},
         {}},
        {"LIST, VMS",
         "215 VMS MultiNet V3.3",
         "500 FEAT not understood\r\n",
         {{"LIST pub/",
           {"Directory DISK:[PUB]", "README.TXT;3        2  19-JUN-1996 10:30:00 [FTP]",
            "DOCS.DIR;1  1  19-JUN-1996 10:30:00 [FTP]", "Total of 2 files."}},
          {"LIST pub/DOCS/", {"A_VERY_LONG_FILE_NAME.TXT;1", "       12  19-JUN-1996 10:30:00 [FTP]"}}},
         16,
         {"README.TXT 2", "DOCS/A_VERY_LONG_FILE_NAME.TXT 12"},
         {}},
        {"LIST, VM",
         "215 VM is the operating system of this server.",
         "500 FEAT not understood\r\n",
         {{"LIST pub/", {"PROFILE  EXEC     V         68          1          1 1993-01-01 12:00:00 TCM191"}}},
         16,
         {"PROFILE.EXEC 68"},
         {}},
        {"depth limit",
         "215 UNIX Type: L8",
         FeatMlsd,
         {{"MLSD pub/", {"type=dir; one", "type=file;size=1; top"}},
          {"MLSD pub/one/", {"type=dir; two", "type=file;size=2; mid"}}},
         1,
         {"top 1", "one/mid 2"},
         {"Folder deeper than 1 levels left out: one/two"}},
        {"a folder that vanishes in the middle",
         "215 UNIX Type: L8",
         FeatMlsd,
         {{"MLSD pub/", {"type=dir; gone", "type=dir; here"}},
          {"MLSD pub/gone/", {}, "550 No such directory"},
          {"MLSD pub/here/", {"type=file;size=9; f"}}},
         16,
         {"here/f 9"},
         {"Folder not listed, left out: gone"}},
        {"an empty folder", "215 UNIX Type: L8", FeatMlsd, {{"MLSD pub/", {"type=cdir; ."}}}, 16, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Listed l =
            ListAgainst(Script::Login("anonymous", "secret", FolderSteps(c.feat, c.folders), c.syst + "\r\n"), c.depth);
        // Skipped links, folders beyond the depth limit and a refused subfolder all count as
        // success; only the log tells of them.
        EXPECT_TRUE(l.ok) << Text(l.log);
        EXPECT_EQ(l.files, c.files) << Text(l.log);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(Logged(l, line)) << line << "\n" << Text(l.log);
        // Asserted, not expected, because back() on an empty transcript would be undefined.
        ASSERT_FALSE(l.transcript.empty());
        EXPECT_EQ(l.transcript.back(), "QUIT") << Text(l.transcript);
    }
}

TEST(FolderListing, ProgressAfterEachFolderAndATreeStopsAtItsBound)
{
    // The bound is 2 files: "a" from pub/ is the first and "b" from pub/s/ the second, so "c" is
    // dropped and the queued folder "t" is left alone. The script has no step for pub/t/.
    const Listed l = ListAgainst(
        Script::Login("anonymous", "secret",
                      FolderSteps(FeatMlsd, {{"MLSD pub/", {"type=file;size=1; a", "type=dir; s", "type=dir; t"}},
                                             {"MLSD pub/s/", {"type=file;size=1; b", "type=file;size=1; c"}}})),
        16, "/pub/", 2);
    // Reaching the bound is no failure: the files found so far are kept and the link goes on with
    // them.
    EXPECT_TRUE(l.ok) << Text(l.log);
    EXPECT_EQ(l.files, (std::vector<std::string>{"a 1", "s/b 1"}));
    EXPECT_EQ(l.progress, (std::vector<std::string>{"listing 1 folder, 1 file", "listing 2 folders, 2 files"}));
    EXPECT_TRUE(std::any_of(l.log.begin(), l.log.end(), [](const std::string& line) {
        return line.rfind("Folder listing stopped at 2 files: ftp://127.0.0.1:", 0) == 0;
    })) << Text(l.log);
    // The third folder is never asked for.
    EXPECT_EQ(std::count(l.transcript.begin(), l.transcript.end(), "MLSD pub/t/"), 0);
}

TEST(FolderListing, TheLinksOwnFolderRefusedFailsTheLink)
{
    // The same 550 that merely leaves out a subfolder ends the whole listing here, since without
    // the top folder there is nothing to go on with.
    const Listed l = ListAgainst(
        Script::Login("anonymous", "secret", FolderSteps(FeatMlsd, {{"MLSD pub/", {}, "550 No such directory"}})));
    EXPECT_TRUE(l.finished);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.files.empty());
}

TEST(FolderListing, HostileNamesAreLeftOutAndTheRestGoesOn)
{
    struct Name {
        std::string name;
        std::string why;
    };
    // Each name is paired with the reason expected in the log. The last two contain no forbidden
    // character by themselves but leave nothing once made into a local name.
    const std::vector<Name> names = {
        {"..", ""},   // the parent: no entry, silently
        {"a/b", "a name holding \"/\""},
        {"bell\x07", "a name holding a control character"},
        {"tab\tname", "a name holding a control character"},
        {std::string(300, 'n'), "a name longer than 255 bytes"},
        {"...", "no name to save under"},
        {"c:\\", "no name to save under"},
    };
    std::vector<std::string> lines;
    for (const Name& n : names)
        lines.push_back("type=file;size=1; " + n.name);
    // This entry stands after the refused ones, so its arrival shows that they did not stop the
    // listing.
    lines.push_back("type=file;size=2; good");
    // Backslashes count as separators here and only the last part is kept, so the file is expected
    // as plain "notes.txt" in the folder itself.
    lines.push_back("type=file;size=3; ..\\..\\notes.txt");
    // The scripted server sends the listing as it is; an empty name is a
    // line with nothing after the blank.
    lines.push_back("type=file;size=4; ");
    // A NUL cuts the rest of its chunk off (the design's listing reception),
    // so no name holding one ever arrives: here the line never ends.
    const std::string nul("type=file;size=5; nul\0after\r\n", 29);
    const Listed l =
        ListAgainst(Script::Login("anonymous", "secret", FolderSteps(FeatMlsd, {Folder("MLSD pub/", lines, {}, nul)})));
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(l.files, (std::vector<std::string>{"good 2", "notes.txt 3"})) << Text(l.log);
    for (const Name& n : names) {
        if (n.why.empty())
            continue;
        // Only the beginning is compared, as the refused name itself follows the colon.
        EXPECT_TRUE(std::any_of(l.log.begin(), l.log.end(),
                                [&](const std::string& line) {
                                    return line.rfind("Name from the listing left out (" + n.why + "): ", 0) == 0;
                                }))
            << n.why << "\n"
            << Text(l.log);
    }
}

TEST(FolderLinks, WhatAFolderLinkIsAndWhereItsFilesGo)
{
    EXPECT_TRUE(IsFolderLink("ftp://host/pub/"));
    EXPECT_TRUE(IsFolderLink("ftp://host/pub;type=d"));
    EXPECT_TRUE(IsFolderLink("ftp://host/"));
    EXPECT_FALSE(IsFolderLink("ftp://host/pub"));
    EXPECT_FALSE(IsFolderLink("ftp://host/pub/file.zip"));
    // The local name is the last folder of the path, decoded and without ";type=d". A link to the
    // root has no such folder and takes the host's name, with characters unfit for a file name
    // replaced.
    EXPECT_EQ(QueueLocalNameOf("ftp://host/pub/"), "pub");
    EXPECT_EQ(QueueLocalNameOf("ftp://host/a/rel%20ease;type=d"), "rel ease");
    EXPECT_EQ(QueueLocalNameOf("ftp://host/"), "host");
    EXPECT_EQ(QueueLocalNameOf("ftp://[::1]:2121/"), "__1");
    EXPECT_EQ(QueueLocalNameOf("ftp://host/pub/f.zip"), "f.zip");
    // The type and the fragment of the link are dropped before the names are added, and each name
    // is encoded on its own: "%" becomes %25, ";" %3B and "#" %23. Left as they are, the last two
    // would be read as a parameter and a fragment.
    EXPECT_EQ(FolderFileUrl("ftp://u:p@host/pub;type=d#x", {"sub dir", "a%b;c#d.txt"}),
              "ftp://u:p@host/pub/sub%20dir/a%25b%3Bc%23d.txt");
    EXPECT_EQ(FolderFileUrl("ftp://host/pub/", {"f"}), "ftp://host/pub/f");
    // The last segment is the file, all before it are folders. The result is optional, so it is
    // asserted before use.
    const std::optional<TTreeName> tree = TreeNameOf("pub/sub/f.txt");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->folders, (std::vector<std::string>{"pub", "sub"}));
    EXPECT_EQ(tree->name, "f.txt");
    // A path with a segment that is no plain name stays a plain name.
    for (const char* local : {"../x", "a//b", "a/./b", "a/b/", "/etc/passwd", "a/c:b"})
        EXPECT_FALSE(TreeNameOf(local)) << local;
}
