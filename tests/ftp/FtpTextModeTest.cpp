// The text-mode line ends, chunk by chunk, and where a link's path starts.
#include "ftp/FtpTextMode.h"
#include "ftp/FtpUrlPaths.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FtpTextMode, WireLineEndsBecomeLocalOnesAcrossChunks)
{
    struct Case {
        std::vector<std::string> chunks;
        std::string local;
    };
    const std::vector<Case> cases = {
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{"a\r", "\nb"}, "a\nb"},           // CR LF cut between two reads
        {{"a\r", "b\r\n"}, "a\rb\n"},       // a CR with no LF after it is data
        {{"a\r", "", "\n"}, "a\n"},         // an empty read between them
        {{"a\r\r\n"}, "a\r\n"},
        {{"a\r"}, "a\r"},                   // the transfer ends after a CR
        {{"\n\n"}, "\n\n"},
        {{""}, ""},
    };
    for (const Case& c : cases) {
        TTextFromWire reader;
        std::string local, piece;
        for (const std::string& chunk : c.chunks) {
            reader.Convert(chunk.data(), chunk.size(), piece);
            local += piece;
        }
        reader.Finish(piece);
        local += piece;
        EXPECT_EQ(local, c.local) << c.chunks[0];
    }
}

TEST(FtpTextMode, LocalLineEndsGoAsCrLf)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\nb\n", "a\r\nb\r\n"}, {"", ""}, {"no end", "no end"}, {"\n", "\r\n"}, {"a\r\n", "a\r\r\n"},
    };
    std::string wire;
    for (const auto& [local, expected] : cases) {
        TextToWire(local.data(), local.size(), wire);
        EXPECT_EQ(wire, expected) << local;
    }
}

TEST(FtpUrlPaths, ThePathTheCommandsName)
{
    struct Case {
        std::string link;
        std::string login;
        std::string root;
    };
    const std::vector<Case> cases = {
        {"/a/b.txt", "a/b.txt", "/a/b.txt"},
        {"//etc/x", "/etc/x", "//etc/x"},   // %2F decoded: the root
        {"/", "", "/"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServerPath(c.link, TUrlPaths::Login), c.login) << c.link;
        EXPECT_EQ(ServerPath(c.link, TUrlPaths::Root), c.root) << c.link;
    }
    EXPECT_EQ(UrlPathsFromText("LOGIN"), TUrlPaths::Login);
    EXPECT_EQ(UrlPathsFromText("root"), TUrlPaths::Root);
    EXPECT_EQ(UrlPathsFromText("home"), std::nullopt);
    EXPECT_STREQ(UrlPathsText(TUrlPaths::Login), "login");
    EXPECT_STREQ(UrlPathsText(TUrlPaths::Root), "root");
}
