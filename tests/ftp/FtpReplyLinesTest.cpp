// Where replies end, and what of them is reported for the log: long
// replies are cut to their first lines, a count and their last line,
// however the text is split into reads.
#include "ftp/FtpReplyLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A multi-line reply of `lines` lines: "220-line N" and the final "220 end".
std::string LongReply(int lines)
{
    std::string text;
    for (int i = 1; i < lines; ++i)
        text += "220-line " + std::to_string(i) + "\r\n";
    return text + "220 end\r\n";
}

// What the bound reports for text cut into reads of `size` bytes.
std::string Reported(const std::string& text, std::size_t size)
{
    TReplyLogBound bound;
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += size)
        out += bound.Take(text.substr(at, size));
    return out + bound.Flush();
}

TEST(FtpReplyLines, WhereRepliesEnd)
{
    struct Case {
        std::vector<std::string> lines;
        std::vector<bool> ends;
    };
    const Case cases[] = {
        {{"220 ready"}, {true}},
        {{"220-welcome", "more", "220-still", "220 ready"}, {false, false, false, true}},
        {{"230-a", "221 other code", "230 done"}, {false, false, true}},
        {{"x"}, {true}},   // a line of its own
    };
    for (const Case& c : cases) {
        TReplyEnds ends;
        std::vector<bool> got;
        for (const std::string& line : c.lines)
            got.push_back(ends.Ends(line));
        EXPECT_EQ(got, c.ends) << c.lines[0];
        EXPECT_FALSE(ends.Open());
    }
}

TEST(FtpReplyLines, ShortRepliesAreReportedAsTheyCame)
{
    const std::string text = "220-hello\r\n220 ready\r\n331 password\r\n230 in\r\n" + LongReply(100);
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}})
        EXPECT_EQ(Reported(text, size), text) << size;
}

TEST(FtpReplyLines, ALongReplyKeepsItsFirstLinesACountAndItsLastLine)
{
    std::string first100;
    for (int i = 1; i <= 100; ++i)
        first100 += "220-line " + std::to_string(i) + "\r\n";
    struct Case {
        int lines;
        std::string reported;
    };
    const Case cases[] = {
        {101, LongReply(101)},   // 100 lines and the last: nothing left out
        {102, first100 + "\xE2\x80\xA6 1 more line\r\n220 end\r\n"},
        {1000001, first100 + "\xE2\x80\xA6 999,900 more lines\r\n220 end\r\n"},
    };
    for (const Case& c : cases)
        for (const std::size_t size : {std::size_t{3}, std::size_t{2048}}) {
            if (c.lines > 1000 && size < 100)
                continue;
            // The next reply is reported whole again.
            EXPECT_EQ(Reported(LongReply(c.lines) + "331 password\r\n", size), c.reported + "331 password\r\n")
                << c.lines << " lines, reads of " << size;
        }
}

TEST(FtpReplyLines, AReplyCutOffSaysHowManyLinesWereHeldBack)
{
    std::string text = LongReply(300);
    text.erase(text.size() - 9);   // no "220 end"
    const std::string note = "\xE2\x80\xA6 199 more lines\r\n";
    const std::string out = Reported(text, 512);
    ASSERT_GT(out.size(), note.size());
    EXPECT_EQ(out.substr(out.size() - note.size()), note);
    EXPECT_EQ(out.substr(out.size() - note.size() - 14, 14), "220-line 100\r\n");
}

TEST(FtpReplyLines, GroupedDigits)
{
    const std::pair<long long, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {999900, "999,900"}, {1234567, "1,234,567"}, {-1000, "-1,000"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(GroupedDigits(n), text);
}

}  // namespace
