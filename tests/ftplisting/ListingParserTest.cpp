#include "ftp/FtpListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

struct WordCase {
    std::string line;
    int index;
    std::string word;
};

TEST(ListingWord, WordsNeedABlankAfterThem)
{
    const std::vector<WordCase> cases = {
        {"a b c", 0, "a"},
        {"a b c", 1, "b"},
        {"a b c", 2, ""},   // no blank after the last word
        {"a b c", 3, ""},
        {"a  b  c", 0, "a"},
        {"a  b  c", 1, "b"},
        {"a    b", 1, ""},
        {"a b c ", 2, "c"},
        {" a b", 0, ""},     // a leading blank makes an empty word 0
        {" a b", 1, "a"},
        {"   a b", 1, "a"},  // however many blanks lead
        {"a\tb c", 0, "a\tb"},   // a tab is ordinary text
        {"", 0, ""},
        {"word", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.line + "' index " + std::to_string(c.index));
        EXPECT_EQ(ListingWord(c.line, c.index), c.word);
    }
}

struct NameCase {
    std::string line;
    std::string name;
};

TEST(ListingName, LastWordWithoutLinkTarget)
{
    const std::vector<NameCase> cases = {
        {"-rw-r--r--   1 ftp  ftp   1234 Jun 19  1996 readme.txt", "readme.txt"},
        {"lrwxrwxrwx   1 root root 7 Jun 19  1996 bin -> usr/bin", "bin"},
        {"-rw-r--r-- 1 a b 5 Jun 1 1996 my file", "file"},
        {"x name   ", "name"},
        {"single", "single"},
        {"a->b", "a"},
        {"", ""},
        {"    ", ""},
        {"-> target", ""},
        // Only a '>' right after a '-' is the arrow; the first arrow counts.
        {"x a>b", "a>b"},
        {"x a-b>c", "a-b>c"},
        {"x >a-b -> t", ">a-b"},
        {"x a->b->c", "a"},
        {">", ">"},
        {"x y ->", "y"},
        // A link target longer than any fixed cut still goes as a whole.
        {"lrwxrwxrwx 1 a b 7 Jun 19 1996 bin -> " + std::string(1500, 't') + " u/v", "bin"},
        // The name after a blank is held to 999 bytes.
        {"-rw-r--r-- 1 a b 5 Jun 1 1996 " + std::string(1200, 'n'), std::string(999, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.line.substr(0, 80) + "'");
        EXPECT_EQ(ListingName(c.line), c.name);
    }
}

// One line handed to the parser and what it must yield.
struct Step {
    std::string line;
    bool entry;
    std::string name = {};
    std::string size = {};
    std::string date = {};
    bool isDirectory = false;
};

struct ParseCase {
    const char* title;
    TFTPServerType type;
    std::vector<Step> steps;   // fed in order, from an empty pending line
};

void RunSteps(TFTPServerType type, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("line " + std::to_string(i) + ": '" + s.line + "'");
        // Stale values show that a line that is no entry leaves nothing behind.
        std::string name = "stale", size = "stale", date = "stale";
        bool isDirectory = true;
        const bool entry = ParseListingLine(type, s.line, name, size, date, isDirectory);
        EXPECT_EQ(entry, s.entry);
        EXPECT_EQ(name, s.name);
        EXPECT_EQ(size, s.size);
        EXPECT_EQ(date, s.date);
        EXPECT_EQ(isDirectory, s.isDirectory);
    }
    // The entry parser the listing uses gives the same verdict, name and
    // kind over the same lines, from the same empty pending line.
    const std::string pendingAfter = PendingVmsLine;
    PendingVmsLine.clear();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("entry parser, line " + std::to_string(i) + ": '" + s.line + "'");
        std::string name = "stale";
        bool isDirectory = true;
        EXPECT_EQ(ParseListingEntry(type, s.line, name, isDirectory), s.entry);
        EXPECT_EQ(name, s.name);
        EXPECT_EQ(isDirectory, s.isDirectory);
    }
    EXPECT_EQ(PendingVmsLine, pendingAfter);
}

const std::string vmsDetails = "       12  19-JUN-1996 10:30:00 [FTP]";

TEST(ParseListingLine, CasesByServerType)
{
    const std::vector<ParseCase> cases = {
        {"unix file", ftpstUNIX,
         {{"-rw-r--r--   1 ftp  ftp   1234 Jun 19  1996 readme.txt", true, "readme.txt", "1234",
           "Jun 19 1996", false}}},
        {"unix directory", ftpstUNIX,
         {{"drwxr-xr-x   2 ftp  ftp    512 Jun 19 12:00 pub", true, "pub", "512", "Jun 19 12:00",
           true}}},
        {"unix link counts as directory", ftpstUNIX,
         {{"lrwxrwxrwx   1 root root 7 Jun 19  1996 bin -> usr/bin", true, "bin", "7",
           "Jun 19 1996", true}}},
        {"unix f entry is a file", ftpstUNIX,
         {{"frw-r--r--   1 ftp  ftp   10 Jun 19  1996 f.dat", true, "f.dat", "10", "Jun 19 1996",
           false}}},
        {"unix name with blanks gives its last word", ftpstUNIX,
         {{"-rw-r--r-- 1 a b 5 Jun 1 1996 my file", true, "file", "5", "Jun 1 1996", false}}},
        {"unix lines that are no entries", ftpstUNIX,
         {{"total 24", false},
          {"", false},
          {"crw-rw-rw- 1 root tty 5, 0 Jun 19 1996 tty", false},   // device
          {" -rw-r--r-- 1 a b 5 Jun 1 1996 lead", false},         // leading blank
          {"-rw-r--r-- name", false},                             // too few words
          {"d x", false},
          {"drwxr-xr-x  ", false},
          {"-> a b c d e f g h", false}}},                        // nothing left for a name
        {"unix bracketed rights shift size and date left", ftpstUNIX,
         {{"d [R----F--] supervisor            512 Jan 16 18:53 login", true, "login", "512",
           "Jan 16 18:53", true},
          {"- [RWCEAFMS] owner 1234 Jun 19 1996 readme.txt", true, "readme.txt", "1234",
           "Jun 19 1996", false}}},
        {"unix rule for the default type", ftpstDefault,
         {{"-rw-r--r-- 1 a b 5 Jun 1 1996 x", true, "x", "5", "Jun 1 1996", false}}},
        {"vms file and directory", ftpstVmsMultinet,
         {{"README.TXT;3        2  19-JUN-1996 10:30:00 [FTP]", true, "README.TXT", "2",
           "19-JUN-1996 10:30:00", false},
          {"PUB.DIR;1  1  19-JUN-1996 10:30:00 [FTP]", true, "PUB", "1", "19-JUN-1996 10:30:00",
           true}}},
        {"vms wrapped name", ftpstVmsMultinet,
         {{"A_VERY_LONG_FILE_NAME.TXT;1", false},
          {vmsDetails, true, "A_VERY_LONG_FILE_NAME.TXT", "12", "19-JUN-1996 10:30:00", false}}},
        {"vms wrapped name on a ucx server", ftpstVmsUcx,
         {{"SUB.DIR;1", false}, {vmsDetails, true, "SUB", "12", "19-JUN-1996 10:30:00", true}}},
        {"vms headers, summaries and blank lines", ftpstVmsMultinet,
         {{"Directory DISK:[PUB]", false}, {"", false}, {"Total of 3 files.", false}}},
        {"vms header clears a pending name", ftpstVmsMultinet,
         {{"LONG.TXT;1", false}, {"Directory DISK:[PUB]", false}, {vmsDetails, false}}},
        {"vms summary clears a pending name", ftpstVmsMultinet,
         {{"LONG.TXT;1", false}, {"Total of 3 files.", false}, {vmsDetails, false}}},
        {"vms entry after a pending name stands alone", ftpstVmsMultinet,
         {{"LONG.TXT;1", false},
          {"README.TXT;3  2  19-JUN-1996 10:30:00 [FTP]", true, "README.TXT", "2",
           "19-JUN-1996 10:30:00", false}}},
        {"vms second bare name replaces the first", ftpstVmsMultinet,
         {{"FIRST.TXT;1", false},
          {"SECOND.TXT;1", false},
          {vmsDetails, true, "SECOND.TXT", "12", "19-JUN-1996 10:30:00", false}}},
        {"vms lines without a name are no entries", ftpstVmsMultinet,
         {{"Note: version;2 follows", false},           // first word has no version
          {".DIR;1  1  19-JUN-1996 10:30:00 [FTP]", false},
          {"   X.TXT;1  1  19-JUN-1996 10:30:00 [FTP]", false}}},   // indented, nothing pending
        {"vm", ftpstVM,
         {{"README   TXT      V         65         28          1  6/19/96 10:30:00 -", true,
           "README.TXT", "65", "6/19/96 10:30:00", false},
          {"", true, ".", "", " ", false}}},   // every line is an entry
        {"vm/vps", ftpstVMVPS,
         {{"x NAME 1234 a b c 10:30 19-JUN-96 z", true, ".NAME", "1234", "19-JUN-96 10:30",
           false},
          {"totals: 3 files 12 blocks", false},
          {"used = 12 tracks", false},
          {"ACCT 12 rf trks 5", false},
          {"over the track limit now", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        PendingVmsLine.clear();
        RunSteps(c.type, c.steps);
    }
    PendingVmsLine.clear();
}

// Which rule each server type picks, told apart by two probe lines: the
// name each rule gives for them, empty when the line is no entry.
struct RuleCase {
    TFTPServerType type;
    std::string unixName;
    std::string vmsName;
};

TEST(ParseListingLine, RuleChosenByServerType)
{
    const std::string unixLine = "-rw-r--r-- 1 ftp ftp 1234 Jun 19 1996 readme.txt";
    const std::string vmsLine = "README.TXT;3        2  19-JUN-1996 10:30:00 [FTP]";
    const std::string unixName = "readme.txt", vmsName = "README.TXT";
    const std::string vmOfUnix = "-rw-r--r--.1", vmOfVms = "README.TXT;3.2";
    const std::string vpsOfUnix = ".1", vpsOfVms = ".2";
    const std::vector<RuleCase> cases = {
        {ftpstDefault, unixName, ""},      {ftpstAutoDetect, "", ""},
        {ftpstUNIX, unixName, ""},         {ftpstULTRIX, unixName, ""},
        {ftpstU5000, unixName, ""},        {ftpstSINTFTPD, unixName, ""},
        {ftpstVmsMultinet, "", vmsName},   {ftpstVmsUcx, "", vmsName},
        {ftpstMVS, "", ""},                {ftpstMacFtpd, "", ""},
        {ftpstClix, "", ""},               {ftpstQVT, "", ""},
        {ftpstNCSA, "", ""},               {ftpstChameleon, "", ""},
        {ftpstVM, vmOfUnix, vmOfVms},      {ftpstVMVPS, vpsOfUnix, vpsOfVms},
    };
    ASSERT_EQ(cases.size(), 16u);
    for (const auto& c : cases) {
        SCOPED_TRACE("server type " + std::to_string(int(c.type)));
        std::string name, size, date;
        bool isDirectory = false;
        PendingVmsLine.clear();
        EXPECT_EQ(ParseListingLine(c.type, unixLine, name, size, date, isDirectory),
                  !c.unixName.empty());
        EXPECT_EQ(name, c.unixName);
        EXPECT_EQ(ParseListingLine(c.type, vmsLine, name, size, date, isDirectory),
                  !c.vmsName.empty());
        EXPECT_EQ(name, c.vmsName);
        // The listing's entry parser picks the same rule.
        PendingVmsLine.clear();
        EXPECT_EQ(ParseListingEntry(c.type, unixLine, name, isDirectory), !c.unixName.empty());
        EXPECT_EQ(name, c.unixName);
        EXPECT_EQ(ParseListingEntry(c.type, vmsLine, name, isDirectory), !c.vmsName.empty());
        EXPECT_EQ(name, c.vmsName);
    }
    // Types without a rule read nothing at all, a bare VMS name included.
    for (TFTPServerType type : {ftpstAutoDetect, ftpstMVS, ftpstMacFtpd, ftpstClix, ftpstQVT,
                                ftpstNCSA, ftpstChameleon}) {
        std::string name, size, date;
        bool isDirectory = false;
        EXPECT_FALSE(ParseListingLine(type, "LONG.TXT;1", name, size, date, isDirectory));
        EXPECT_TRUE(PendingVmsLine.empty());
    }
}

TEST(ParseListingLine, PendingNameOutlivesAListingAndOtherRules)
{
    std::string name, size, date;
    bool isDirectory = false;
    PendingVmsLine.clear();
    EXPECT_FALSE(ParseListingLine(ftpstVmsMultinet, "LONG.TXT;1", name, size, date, isDirectory));
    EXPECT_EQ(PendingVmsLine, "LONG.TXT;1");
    // Other rules neither use nor change it.
    EXPECT_TRUE(ParseListingLine(ftpstUNIX, "-rw-r--r-- 1 a b 5 Jun 1 1996 x", name, size, date,
                                 isDirectory));
    EXPECT_FALSE(ParseListingLine(ftpstVMVPS, "totals: 1", name, size, date, isDirectory));
    EXPECT_EQ(PendingVmsLine, "LONG.TXT;1");
    // The next VMS line, in whatever listing, takes it up.
    EXPECT_TRUE(ParseListingLine(ftpstVmsUcx, vmsDetails, name, size, date, isDirectory));
    EXPECT_EQ(name, "LONG.TXT");
    EXPECT_EQ(size, "12");
    EXPECT_TRUE(PendingVmsLine.empty());
}

TEST(ParseListingLine, PendingVmsLineHoldsOneLineAtMost)
{
    // Lines a hostile or odd server might repeat without end: none may make
    // the parser keep more than the one line it last received.
    const std::vector<std::string> lines = {
        "N;1",  " X;1", "N;1", "N;1", " ;", ";", "A;1" + std::string(300, 'a'), " Y;2 more",
        "  ",   "Z;1",  "",    "N;1", " ",
    };
    std::size_t longest = 0;
    for (const auto& l : lines)
        longest = std::max(longest, l.size());
    PendingVmsLine.clear();
    std::string name, size, date;
    bool isDirectory = false;
    for (int round = 0; round < 200; ++round) {
        for (const auto& l : lines) {
            ParseListingLine(ftpstVmsMultinet, l, name, size, date, isDirectory);
            ASSERT_LE(PendingVmsLine.size(), longest) << "round " << round << ", line '" << l << "'";
        }
    }
    // A run of bare names keeps only the last of them.
    for (int i = 0; i < 1000; ++i)
        ParseListingLine(ftpstVmsMultinet, "N" + std::to_string(i) + ";1", name, size, date,
                         isDirectory);
    EXPECT_EQ(PendingVmsLine, "N999;1");
    // Indented lines with a version but nothing pending are never kept.
    PendingVmsLine.clear();
    for (int i = 0; i < 1000; ++i)
        ParseListingLine(ftpstVmsMultinet, " X;1", name, size, date, isDirectory);
    EXPECT_TRUE(PendingVmsLine.empty());
}

}   // namespace
