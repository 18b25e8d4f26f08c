#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "tests/support/EnvVar.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ASSERT leaves only this function, so after a failed write the calling test still goes on.
void Put(const std::string& path, const std::string& data)
{
    ASSERT_TRUE(WriteFileAtomic(path, data)) << path;
}

// The members build on one another from top to bottom, so their order has to stay.
class Profile : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::string dir = tmp.path().toStdString();
    std::string file = dir + "/test.ini";
    // Names a folder that does not exist yet; the first write of a bare file name has to create
    // it.
    EnvVar xdg{"XDG_CONFIG_HOME", dir + "/config"};
};

// name becomes part of the test's name, so it may hold only letters, digits and underscores.
// content is a std::string because some rows contain NUL bytes.
struct ReadCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    const char* expected;   // with default "<def>"
};

class ProfileRead : public Profile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileRead, GivesTheValueWindowsWould)
{
    const ReadCase& c = GetParam();
    Put(file, c.content);
    // The default is a text that no row stores, so a missing key cannot be confused with an empty
    // value.
    EXPECT_EQ(GetPrivateProfileStringA(c.section, c.key, "<def>", file), c.expected);
}

using namespace std::string_literals;

// One case a line, as the table reads best.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"SectionAndKeyWithoutCase", "[Prefs]\r\nPeriod=30\r\n", "pREFS", "PERIOD", "30"},
        ReadCase{"UnicodeCase", "[Ärger]\r\nÖl=1\r\n", "ärger", "öL", "1"},
        ReadCase{"BlanksTrimmed", "[s]\r\n \t key \t=   two  words \t\r\n", "s", "key", "two  words"},
        ReadCase{"BlanksAroundHeader", "  [ s ]  \r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"RequestedNamesTrimmed", "[s]\r\nk=v\r\n", " s ", " k ", "v"},
        ReadCase{"DoubleQuotes", "[s]\r\nk=\"quoted value\"\r\n", "s", "k", "quoted value"},
        ReadCase{"SingleQuotes", "[s]\r\nk='single'\r\n", "s", "k", "single"},
        ReadCase{"OnePairOnly", "[s]\r\nk=\"\"x\"\"\r\n", "s", "k", "\"x\""},
        ReadCase{"QuotesInsideBlanks", "[s]\r\nk=  \" padded \"  \r\n", "s", "k", " padded "},
        ReadCase{"UnbalancedQuote", "[s]\r\nk=\"open\r\n", "s", "k", "\"open"},
        ReadCase{"MixedQuotesKept", "[s]\r\nk=\"x'\r\n", "s", "k", "\"x'"},
        ReadCase{"EqualsInValue", "[s]\r\nURL=ftp://h/a=b\r\n", "s", "url", "ftp://h/a=b"},
        ReadCase{"EmptyValueIsNotDefault", "[s]\r\nk=\r\n", "s", "k", ""},
        ReadCase{"FirstKeyWins", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "1"},
        ReadCase{"FirstSectionWins", "[s]\r\nk=1\r\n[S]\r\nk=2\r\n", "s", "k", "1"},
        ReadCase{"KeyInLaterDuplicateSection", "[s]\r\na=1\r\n[t]\r\nk=9\r\n[S]\r\nk=2\r\n", "s", "k", "2"},
        ReadCase{"OtherSectionNotSearched", "[t]\r\nk=9\r\n[s]\r\nj=1\r\n", "s", "k", "<def>"},
        ReadCase{"KeyBeforeAnySection", "k=v\r\n[s]\r\n", "s", "k", "<def>"},
        ReadCase{"MissingSection", "[t]\r\nk=v\r\n", "s", "k", "<def>"},
        ReadCase{"MissingKey", "[s]\r\nj=v\r\n", "s", "k", "<def>"},
        ReadCase{"LfLines", "[s]\nk=v\nj=w\n", "s", "j", "w"},
        ReadCase{"CrOnlyLines", "[s]\rk=v\rj=w", "s", "j", "w"},
        ReadCase{"CrOnlyFirst", "[s]\rk=v\rj=w", "s", "k", "v"},
        ReadCase{"NoFinalLineEnd", "[s]\r\nk=last", "s", "k", "last"},
        ReadCase{"NulEndsValue", "[s]\r\nk=ab\0cd\r\nj=x\r\n"s, "s", "k", "ab"},
        ReadCase{"NulLineDoesNotHideNext", "[s]\r\nk=ab\0cd\r\nj=x\r\n"s, "s", "j", "x"},
        ReadCase{"GarbageLines", "\x01\x02garbage\r\n[[[\r\n=\r\n]\r\n[s]\r\nnoequals\r\n\xff\xfe\r\nk=v\r\n]]\r\n",
                 "s", "k", "v"},
        ReadCase{"HeaderWithTrailingText", "[s] junk\r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"Utf8Bom", "\xEF\xBB\xBF[InternetShortcut]\r\nURL=ftp://h/f\r\n", "InternetShortcut", "URL",
                 "ftp://h/f"},
        ReadCase{"EmptyFile", "", "s", "k", "<def>"}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

TEST_F(Profile, LongValueIsCutTo1023Characters)
{
    Put(file, "[s]\r\nk=" + std::string(5000, 'v') + "\r\nj=after\r\n");
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", file), std::string(1023, 'v'));
    EXPECT_EQ(GetPrivateProfileStringA("s", "j", "", file), "after");
    // The default comes through the same buffer.
    EXPECT_EQ(GetPrivateProfileStringA("s", "none", std::string(2000, 'd'), file).size(), 1023u);
}

TEST_F(Profile, UnreadableProfilesGiveTheDefault)
{
    // A folder with a file-like name can be opened but not read as a file; it has to give the
    // default just like a missing path.
    ASSERT_TRUE(ForceDirectories(dir + "/folder.URL"));
    for (const std::string& path : {dir + "/missing.ini", dir + "/no/such/folder/x.ini", dir + "/folder.URL"})
        EXPECT_EQ(GetPrivateProfileStringA("InternetShortcut", "URL", "*", path), "*") << path;
}

TEST_F(Profile, LargeFileOfGarbageLinesIsRead)
{
    // Many lines without "=": each line must be looked at once, not the
    // rest of the file for every line.
    std::string junk;
    // Builds at least 2 MiB of lines, enough to make a repeated search over the rest of the file
    // noticeably slow.
    while (junk.size() < (2u << 20))
        junk += "garbage line without an equals sign \x01\xfe\r\n";
    // A NUL inside a line must not hide the section that follows; the s suffix keeps it in the
    // text.
    junk += "nul\0byte\r\n"s;
    Put(file, junk + "[s]\r\nk=v\r\n");
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "*", file), "v");
    // Writing has to find its place behind the same junk, so it is covered as well.
    EXPECT_TRUE(WritePrivateProfileStringA("s", "j", "w", file));
    EXPECT_EQ(GetPrivateProfileStringA("s", "j", "*", file), "w");
}

// The steps build on each other: fileAfter of one is the starting text of the next.
struct WriteStep {
    const char* section;
    const char* key;
    const char* value;
    const char* fileAfter;
};

TEST_F(Profile, WritingKeepsTheRestOfTheFile)
{
    // Mixes CR LF and LF on purpose, to show that each existing line keeps its own ending.
    Put(file, "; a comment\r\n[a]\r\nx=1\r\n\r\n[b]\ny=2\n");
    // A replaced line takes the key as the caller spells it, so "x=1" becomes "X=5" while the
    // header stays "[a]". A new key goes behind the last line with content, before the blank line
    // that separates the sections. A new section is added at the end after a blank line, with CR
    // LF even when the line above ends in LF.
    const WriteStep steps[] = {
        {"A", "X", "5", "; a comment\r\n[a]\r\nX=5\r\n\r\n[b]\ny=2\n"},
        {"a", "z", "3", "; a comment\r\n[a]\r\nX=5\r\nz=3\r\n\r\n[b]\ny=2\n"},
        {"b", "y", "", "; a comment\r\n[a]\r\nX=5\r\nz=3\r\n\r\n[b]\ny=\n"},
        {"c", "k", "v", "; a comment\r\n[a]\r\nX=5\r\nz=3\r\n\r\n[b]\ny=\n\r\n[c]\r\nk=v\r\n"},
    };
    for (const WriteStep& s : steps) {
        ASSERT_TRUE(WritePrivateProfileStringA(s.section, s.key, s.value, file));
        EXPECT_EQ(FileText(file), s.fileAfter) << s.section << "/" << s.key;
        EXPECT_EQ(GetPrivateProfileStringA(s.section, s.key, "<def>", file), s.value);
    }
}

TEST_F(Profile, WritingEdgeCases)
{
    // A last line without an ending gets one before anything is added. With CR-only files the old
    // lines keep their CR and the new line gets CR LF. A byte order mark stays in front, and an
    // empty file gets no blank line before its first section.
    const struct {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"NoFinalLineEnd", "[s]\r\nk=1", "s", "j", "2", "[s]\r\nk=1\r\nj=2\r\n"},
        {"NewSectionAfterUnendedLine", "[s]\r\nk=1", "t", "j", "2", "[s]\r\nk=1\r\n\r\n[t]\r\nj=2\r\n"},
        {"FirstDuplicateReplaced", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "9", "[s]\r\nk=9\r\nk=2\r\n"},
        {"CrOnlyKept", "[s]\rk=1\r[t]\rj=1\r", "s", "n", "2", "[s]\rk=1\rn=2\r\n[t]\rj=1\r"},
        {"EmptySectionGetsKey", "[s]\r\n[t]\r\n", "s", "k", "v", "[s]\r\nk=v\r\n[t]\r\n"},
        {"BomKept", "\xEF\xBB\xBFk0=0\r\n", "s", "k", "v", "\xEF\xBB\xBFk0=0\r\n\r\n[s]\r\nk=v\r\n"},
        {"EmptyFile", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
    };
    // The file is written afresh for each case, so the cases do not depend on one another.
    for (const auto& c : cases) {
        Put(file, c.before);
        ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file)) << c.name;
        EXPECT_EQ(FileText(file), c.after) << c.name;
    }
}

TEST_F(Profile, WritingCreatesFileAndKeepsNoTemporaryFiles)
{
    ASSERT_TRUE(WritePrivateProfileStringA("History", "Tavro\\user_0", "Anonymous", file));
    // An empty value is stored as a key with nothing after "=", which is different from having no
    // key.
    ASSERT_TRUE(WritePrivateProfileStringA("History", "Tavro\\user_1", "", file));
    EXPECT_EQ(FileText(file), "[History]\r\nTavro\\user_0=Anonymous\r\nTavro\\user_1=\r\n");
    // Lists hidden names too, so a leftover temporary file would be noticed.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"test.ini"});
}

// The settings file holds the password history: a new file, and one that
// others could read, is written for its owner alone.
TEST_F(Profile, WritingMakesTheFilePrivate)
{
    const mode_t oldMask = umask(022);
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "1", file));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "new file";
    for (mode_t wide : {mode_t{0644}, mode_t{0640}, mode_t{0666}}) {
        ASSERT_EQ(chmod(file.c_str(), wide), 0);
        ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "2", file));
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << wide;
        ASSERT_EQ(chmod(file.c_str(), wide), 0);
        ASSERT_TRUE(DeletePrivateProfileKey("s", "k", file));
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "deleting a key, " << std::oct << wide;
    }
    umask(oldMask);
}

TEST_F(Profile, ValueWithLineBreakCannotAddLines)
{
    // The value is cut at the first line break. Otherwise its second line would be read back as a
    // section header of its own.
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "a\r\n[evil]\r\nx=1", file));
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", file), "a");
    EXPECT_EQ(GetPrivateProfileStringA("evil", "x", "<def>", file), "<def>");
    // A NUL cuts the value in the same way, and the "c" behind it never reaches the file.
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "b\0c"s, file));
    EXPECT_EQ(FileText(file), "[s]\r\nk=b\r\n");
}

TEST_F(Profile, NamesThatCannotBeStoredAreRefused)
{
    // Such names could not be read back as given: "]" ends a header early, "=" splits the key, a
    // key starting with "[" looks like a header, and a line break or NUL ends the line.
    const std::pair<std::string, std::string> bad[] = {
        {"s]x", "k"}, {"s\r\n[t", "k"}, {"s", "k=v"}, {"s", "k\nj"}, {"s", "[k"}, {"s\0t"s, "k"},
    };
    for (const auto& [section, key] : bad)
        EXPECT_FALSE(WritePrivateProfileStringA(section, key, "v", file)) << section << "/" << key;
    // The refusal has to come before the file is created.
    EXPECT_FALSE(FileExists(file));
}

TEST_F(Profile, DeleteKeyRemovesEveryOccurrence)
{
    Put(file, "[s]\r\nk=1\r\nj=2\r\n[S]\r\nK=3\r\n");
    // Removes the key from both sections of that name, whatever the case. The headers stay, even
    // the one left without keys.
    ASSERT_TRUE(DeletePrivateProfileKey("s", "k", file));
    EXPECT_EQ(FileText(file), "[s]\r\nj=2\r\n[S]\r\n");
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "<def>", file), "<def>");
    // With no file there is nothing to remove, which counts as success and creates nothing.
    EXPECT_TRUE(DeletePrivateProfileKey("s", "none", dir + "/missing.ini"));
    EXPECT_FALSE(FileExists(dir + "/missing.ini"));
}

TEST_F(Profile, BareNameLivesInTheSettingsFolder)
{
    TIniFile ini("tavro.ini");
    ini.WriteString("prefs", "period", "30");   // the folder does not exist yet
    EXPECT_EQ(ProfilePath("tavro.ini"), dir + "/config/tavro.ini");
    EXPECT_EQ(FileText(dir + "/config/tavro.ini"), "[prefs]\r\nperiod=30\r\n");
    EXPECT_EQ(ini.ReadInteger("prefs", "period", 60), 30);
    // A name that contains a folder is used as it stands.
    EXPECT_EQ(ProfilePath(dir + "/x.URL"), dir + "/x.URL");
}

TEST(SettingsFolder, FollowsXdgConfigHomeElseHome)
{
    // HOME is fixed so that the fallback has a known result.
    EnvVar home("HOME", "/home/someone");
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"/xdg/config", "/xdg/config"},
        {std::nullopt, "/home/someone/.config"},
        {"", "/home/someone/.config"},
        {"relative/path", "/home/someone/.config"},   // relative paths are to be ignored
    };
    for (const auto& [value, expected] : cases) {
        // Lives for one turn of the loop; an empty optional stands for a variable that is not set.
        EnvVar xdg("XDG_CONFIG_HOME", value);
        EXPECT_EQ(SettingsFolder(), expected) << value.value_or("(unset)");
    }
}

// One stored text is read three ways: as an integer, and as a truth value with either default.
// Where the two truth values differ, the text was no number and the default came through.
struct IntCase {
    const char* stored;   // nullptr: no key
    std::int32_t integer; // with default 60
    bool boolTrueDefault;
    bool boolFalseDefault;
};

TEST_F(Profile, ValueEncodings)
{
    // Hexadecimal is taken as a 32-bit pattern, so 0xFFFFFFFF gives -1 while the nine digits of
    // 0x100000000 are too many. Decimal has to fit the signed range: 2147483647 is read,
    // 2147483648 gives the default. One bad character spoils the whole text, and any number other
    // than 0 is true.
    const IntCase cases[] = {
        {"0x1E", 30, true, true},
        {"0X1e", 30, true, true},
        {"0x", 60, true, false},   // two characters: decimal, and no number
        {"0x1G", 60, true, false},
        {"abc", 60, true, false},
        {"12abc", 60, true, false},
        {"", 60, true, false},
        {nullptr, 60, true, false},
        {"-5", -5, true, true},
        {"+7", 7, true, true},
        {" 42 ", 42, true, true},
        {"2", 2, true, true},
        {"1", 1, true, true},
        {"0", 0, false, false},
        {"0x0", 0, false, false},
        {"0xFFFFFFFF", -1, true, true},
        {"0x100000000", 60, true, false},
        {"2147483647", 2147483647, true, true},
        {"2147483648", 60, true, false},
        {"-2147483648", INT32_MIN, true, true},
        {"-2147483649", 60, true, false},
        {"$1E", 60, true, false},
    };
    // One object serves all rows while the file changes beneath it, so each read has to see the
    // current content.
    TIniFile ini(file);
    for (const IntCase& c : cases) {
        Put(file, c.stored ? "[prefs]\r\nperiod=" + std::string(c.stored) + "\r\n" : "[prefs]\r\n");
        const std::string label = c.stored ? c.stored : "(missing)";
        EXPECT_EQ(ini.ReadInteger("prefs", "period", 60), c.integer) << label;
        EXPECT_EQ(ini.ReadBool("prefs", "period", true), c.boolTrueDefault) << label;
        EXPECT_EQ(ini.ReadBool("prefs", "period", false), c.boolFalseDefault) << label;
    }
}

TEST_F(Profile, WrittenEncodings)
{
    TIniFile ini(file);
    ini.WriteBool("settings", "showlog", true);
    ini.WriteBool("settings", "savelog", false);
    ini.WriteInteger("prefs", "timeout", -5);
    ini.WriteInteger("prefs", "period", 2147483647);
    // Truth values are stored as 1 and 0. Keys keep the order of writing within their section, and
    // the second section follows after a blank line.
    EXPECT_EQ(FileText(file),
              "[settings]\r\nshowlog=1\r\nsavelog=0\r\n\r\n[prefs]\r\ntimeout=-5\r\nperiod=2147483647\r\n");
    EXPECT_TRUE(ini.ReadBool("settings", "showlog", false));
    EXPECT_FALSE(ini.ReadBool("settings", "savelog", true));
    EXPECT_EQ(ini.ReadInteger("prefs", "timeout", 0), -5);
}

TEST_F(Profile, RefusedWriteRaisesUnableToWrite)
{
    Put(dir + "/plain", "not a folder");
    Put(dir + "/readonly.ini", "[s]\r\nk=1\r\n");
    ASSERT_EQ(chmod((dir + "/readonly.ini").c_str(), 0444), 0);
    const std::string names[] = {dir + "/plain/x.ini", dir + "/missing/x.ini", dir + "/readonly.ini"};
    for (const std::string& name : names) {
        TIniFile ini(name);
        try {
            ini.WriteString("s", "k", "v");
            ADD_FAILURE() << "no error for " << name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + name);
        }
    }
    EXPECT_EQ(FileText(dir + "/readonly.ini"), "[s]\r\nk=1\r\n");

    // A bare name whose settings folder cannot be made.
    EnvVar xdgHome("XDG_CONFIG_HOME", dir + "/plain/config");
    TIniFile bare("tavro.ini");
    EXPECT_THROW(
        {
            try {
                bare.WriteInteger("prefs", "period", 1);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "Unable to write to tavro.ini");
                throw;
            }
        },
        Exception);
}

} // namespace

// A snapshot reads the file once and again only after it changed.
TEST_F(Profile, ASnapshotRereadsOnlyAChangedFile)
{
    const std::string path = dir + "/snap.ini";
    TProfileSnapshot snap(path);
    EXPECT_TRUE(snap.Refresh());
    EXPECT_EQ(snap.ReadString("prefs", "tls", "auto"), "auto") << "no file yet";
    EXPECT_FALSE(snap.Refresh()) << "still none";
    ASSERT_TRUE(WritePrivateProfileStringA("prefs", "tls", "off", path));
    EXPECT_TRUE(snap.Refresh());
    EXPECT_EQ(snap.ReadString("prefs", "tls", "auto"), "off");
    EXPECT_EQ(snap.ReadString("PREFS", "TLS", "auto"), GetPrivateProfileStringA("PREFS", "TLS", "auto", path));
    EXPECT_FALSE(snap.Refresh());
    EXPECT_FALSE(snap.Refresh());
    // Another value of the same length, written in place: the time tells.
    WriteFile(path, "[prefs]\r\ntls=ooo\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec later[2] = {st.st_atim, st.st_mtim};
    later[1].tv_sec += 5;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_TRUE(snap.Refresh());
    EXPECT_EQ(snap.ReadString("prefs", "tls", "auto"), "ooo");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(snap.Refresh());
    EXPECT_EQ(snap.ReadString("prefs", "tls", "auto"), "auto");
}
