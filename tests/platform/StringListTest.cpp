/*
 * Checks line splitting, the files and edits of TStringList, and comparison without regard to
 * case, largely through tables of input and expected result. Text is handled as bytes, so invalid
 * UTF-8 has to come through saving and loading unchanged. Saving ends each item with CR LF, while
 * loading also accepts a lone CR or LF. File and index errors arrive as Exception, and a failed
 * operation leaves the list as it was.
 */
#include "platform/Files.h"
#include "platform/StringList.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(SplitLines, LineEndRules)
{
    // A line end closes a line and does not open another: "a\n" is one line, "a\n\n" is two, and
    // empty text has none. Only CR followed by LF counts as a single end, so "\n\r" closes two
    // lines.
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"\r\n", {""}},
        {"\n\r", {"", ""}},        // LF, then a lone CR
        {"\r\n\r\n", {"", ""}},
        {"a\n\n", {"a", ""}},
        {"nul\0in\r\nline"s, {"nul\0in"s, "line"}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitLines(text), lines) << testing::PrintToString(text);
}

class StringListFiles : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Reads tmp, which therefore has to be declared first.
    std::string dir = tmp.path().toStdString();
};

TEST_F(StringListFiles, SaveAndLoadRoundTripBytesUnchanged)
{
    TStringList list;
    for (const std::string& s : {"ftp://host/a.zip"s, ""s, "pässwörd ✓"s, "\xff\xfe not utf-8"s, " blanks "s})
        list.Add(s);
    const std::string path = dir + "/remote.que";
    list.SaveToFile(path);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    // The last item gets its CR LF as well. The empty second item shows up as two line ends in a
    // row, and the blanks around the last item are kept.
    EXPECT_EQ(bytes, "ftp://host/a.zip\r\n\r\npässwörd ✓\r\n\xff\xfe not utf-8\r\n blanks \r\n");

    TStringList back;
    // Loading must replace the content, so this item has to be gone afterwards.
    back.Add("stale");
    back.LoadFromFile(path);
    EXPECT_EQ(back.Items(), list.Items());
}

TEST_F(StringListFiles, EmptyListIsAZeroByteFile)
{
    const std::string path = dir + "/lnks.que";
    TStringList().SaveToFile(path);
    // Starts non-empty so that the check below proves the read cleared it.
    std::string bytes = "x";
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    // A list holding one empty string would be written as CR LF, so the two cases stay distinct on
    // disk.
    EXPECT_EQ(bytes, "");
    TStringList back;
    back.Add("stale");
    back.LoadFromFile(path);
    EXPECT_EQ(back.Count(), 0);
}

TEST_F(StringListFiles, LoadFollowsTheReadingRules)
{
    const std::string path = dir + "/retries.que";
    // "0\r\r5" has two lone CRs, giving 0, an empty line and 5; the final 1 counts although no
    // line end follows it.
    ASSERT_TRUE(WriteFileAtomic(path, "3\r\n\r\n0\r\r5\n1"));
    TStringList list;
    list.LoadFromFile(path);
    EXPECT_EQ(list.Items(), (Lines{"3", "", "0", "", "5", "1"}));
}

TEST_F(StringListFiles, ErrorsNameTheFile)
{
    ASSERT_TRUE(ForceDirectories(dir + "/folder"));
    TStringList list;
    list.Add("x");
    // The operations run later, inside the loop, and share the one list. The folder cases matter
    // because Linux lets a directory be opened for reading and fails only when it is read.
    const struct {
        std::function<void()> op;
        std::string message;
    } cases[] = {
        {[&] { list.LoadFromFile(dir + "/missing.que"); }, "Cannot open file " + dir + "/missing.que"},
        {[&] { list.LoadFromFile(dir + "/folder"); }, "Cannot open file " + dir + "/folder"},
        {[&] { list.SaveToFile(dir + "/no/such/local.que"); }, "Cannot create file " + dir + "/no/such/local.que"},
        {[&] { list.SaveToFile(dir + "/folder"); }, "Cannot create file " + dir + "/folder"},
    };
    for (const auto& c : cases) {
        try {
            c.op();
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no error, expected: " << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_EQ(list.Items(), Lines{"x"});   // a failed load leaves the list alone
}

TEST(StringList, EditingAndText)
{
    TStringList list;
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.Add("d"), 1);
    list.Insert(0, "a");
    list.Insert(2, "c");
    // An index equal to Count() is valid for Insert and appends; one more throws, as checked
    // below.
    list.Insert(list.Count(), "e");
    EXPECT_EQ(list.Items(), (Lines{"a", "b", "c", "d", "e"}));
    list.Delete(0);
    list.Delete(list.Count() - 1);
    EXPECT_EQ(list.Text(), "b\r\nc\r\nd\r\n");
    EXPECT_THROW(list.Insert(list.Count() + 1, "x"), Exception);
    EXPECT_THROW(list.Insert(-1, "x"), Exception);
    // Delete needs an existing item, so its highest index is Count() - 1, one less than for
    // Insert.
    EXPECT_THROW(list.Delete(list.Count()), Exception);
    EXPECT_THROW(list.Delete(-1), Exception);
    EXPECT_EQ(list.Count(), 3);
    list.SetText("x\ry");
    EXPECT_EQ(list.Items(), (Lines{"x", "y"}));
    list.Clear();
    EXPECT_EQ(list.Text(), "");
}

TEST(StringList, IndexOfIgnoresCase)
{
    TStringList list;
    // The third entry is not valid UTF-8; its t still matches T, while the stray bytes around it
    // must match exactly.
    for (const char* s : {"ftp://Host/A.zip", "ÄBC", "\xe9t\xe9", "dup", "DUP"})
        list.Add(s);
    const std::pair<std::string, int> cases[] = {
        {"FTP://host/a.ZIP", 0},
        {"äbc", 1},
        {"\xe9T\xe9", 2},
        {"\xe8t\xe8", -1},   // different stray bytes are different text
        {"Dup", 3},         // the first match
        {"ftp://host/a.zip ", -1},
        {"", -1},
    };
    for (const auto& [s, index] : cases)
        EXPECT_EQ(list.IndexOf(s), index) << s;
}

TEST(SameText, UnicodeCaseFolding)
{
    // Invalid bytes must not be folded into a common replacement character: \xe9 and \xe8 would
    // then compare equal.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"ftp://Host/A", "FTP://host/a", true},
        {"ÄÖÜ", "äöü", true},
        {"ΣΑΣ", "σας", true},            // final sigma folds like sigma
        {"Ǆ", "ǆ", true},
        {"a\xff", "A\xff", true},
        {"\xe9", "\xe8", false},
        {"\xc3", "\xc3\xa9", false},      // a cut sequence is not the character
        {"\xed\xa0\x80", "\xed\xa0\x81", false},   // encoded surrogates stay bytes
        {"ab", "abc", false},
        {"", "", true},
        {"a", "", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(SameText(a, b), same) << a << " / " << b;
        // The keys must be equal exactly when SameText says so, or a lookup by key would disagree
        // with a direct comparison.
        EXPECT_EQ(CaseFoldKey(a) == CaseFoldKey(b), same) << a << " / " << b;
    }
}

} // namespace
