// The autostart entry of tavro --autostart: where it goes, how the
// program's path is written into its Exec line, and a refused path.
#include "app/Autostart.h"
#include "tests/support/EnvVar.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

// Two layers of escaping meet here. Inside the quotes a double quote, backtick, dollar or
// backslash gets a backslash, and then each backslash is doubled because the value is a string. So
// a"b gains two backslashes before its quote, and a single backslash ends as four. A space, an
// apostrophe or a semicolon needs the quotes alone, and an empty path still gives a pair of them.
TEST(Autostart, ExecArgumentQuotedByTheDesktopEntryRules)
{
    struct Case {
        const char* path;
        const char* written;
    } cases[] = {
        {"/usr/bin/tavro", "/usr/bin/tavro"},
        {"/opt/my apps/tavro", "\"/opt/my apps/tavro\""},
        {"/opt/it's/tavro", "\"/opt/it's/tavro\""},
        {"/opt/a\"b/tavro", "\"/opt/a\\\\\"b/tavro\""},
        {"/opt/$x/tavro", "\"/opt/\\\\$x/tavro\""},
        {"/opt/`x`/tavro", "\"/opt/\\\\`x\\\\`/tavro\""},
        {"/opt/a\\b/tavro", "\"/opt/a\\\\\\\\b/tavro\""},
        {"/opt/a;b/tavro", "\"/opt/a;b/tavro\""},
        {"", "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopExecArgument(c.path), c.written) << c.path;
}

// A single % would begin a field code in an Exec line, so 100% has to be written as 100%%.
TEST(Autostart, EntryStartsTheProgramWithoutFieldCodes)
{
    const std::string text = AutostartEntryText("/opt/100%/tavro");
    // With start position 0, rfind can match only at the very beginning, so this asks whether the
    // text starts with the header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // The newlines on both sides tie the match to a whole line.
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/opt/100%%/tavro --tray\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=tavro\n"), std::string::npos);
}

TEST(Autostart, EntryLivesInTheSettingsFolder)
{
    EnvVar home("HOME", "/home/someone");
    {
        EnvVar xdg("XDG_CONFIG_HOME", "/elsewhere/config");
        EXPECT_EQ(AutostartEntryPath(), "/elsewhere/config/autostart/tavro.desktop");
    }
    // Unset, empty and relative values are all passed over in favour of .config under HOME.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("rel/config")}) {
        EnvVar xdg("XDG_CONFIG_HOME", value);
        EXPECT_EQ(AutostartEntryPath(), "/home/someone/.config/autostart/tavro.desktop") << value.value_or("unset");
    }
}

TEST(Autostart, OnWritesAndOffRemoves)
{
    QTemporaryDir tmp;
    // Two levels that don't exist yet, so switching on has to make the parent folders as well.
    const std::string config = tmp.path().toStdString() + "/new/config";
    EnvVar xdg("XDG_CONFIG_HOME", config);
    std::string error;
    ASSERT_TRUE(SetAutostart(true, "/usr/bin/tavro", error)) << error;
    const std::string entry = config + "/autostart/tavro.desktop";
    EXPECT_EQ(FileText(entry), AutostartEntryText("/usr/bin/tavro"));
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a new settings folder is private";
    ASSERT_TRUE(SetAutostart(false, "/usr/bin/tavro", error)) << error;
    EXPECT_NE(::stat(entry.c_str(), &st), 0);
    EXPECT_TRUE(SetAutostart(false, "/usr/bin/tavro", error)) << "off when off";
}

// The newline would end the Exec line early and turn the rest of the path into a second Exec key.
TEST(Autostart, PathWithAControlCharacterIsRefused)
{
    QTemporaryDir tmp;
    EnvVar xdg("XDG_CONFIG_HOME", tmp.path().toStdString());
    std::string error;
    EXPECT_FALSE(SetAutostart(true, "/opt/a\nExec=evil/tavro", error));
    EXPECT_FALSE(error.empty());
    struct stat st {};
    // The refusal must come before anything is written, so no entry may be there.
    EXPECT_NE(::stat((tmp.path().toStdString() + "/autostart/tavro.desktop").c_str(), &st), 0);
}

}  // namespace
