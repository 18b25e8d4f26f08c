/*
 * Checks sealing text into a marked string with a key kept in a file, and opening it again. The
 * fixture points XDG_CONFIG_HOME at a fresh temporary folder, so a test starts without a key and
 * its first seal creates one. Both directions return an optional, which keeps an empty clear text
 * apart from a refusal. The later tests alter the stored text or the key file and expect opening
 * to yield nothing.
 */
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Protect.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;

// Each test gets its own settings folder, so its own key file.
class Protect : public ::testing::Test {
protected:
    // Must stay declared before config, whose initializer reads its path; members are built in
    // declaration order.
    QTemporaryDir tmp;
    std::string config = tmp.path().toStdString() + "/config";
    std::string oldXdg;
    // Keeps an unset variable apart from one set to an empty string, so that TearDown can restore
    // either state.
    bool hadXdg = false;

    void SetUp() override
    {
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
            oldXdg = v;
            hadXdg = true;
        }
        // The environment belongs to the whole process, so this must come before the first seal
        // and be undone in TearDown.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadXdg)
            setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    std::string Seal(const std::string& clear)
    {
        const auto sealed = ProtectText(clear);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function returns a string.
        EXPECT_TRUE(sealed.has_value());
        return sealed.value_or("");
    }
};

TEST_F(Protect, RoundTrip)
{
    // The s suffix keeps the NUL inside the text; a plain literal would end at "a".
    const std::string texts[] = {"", "secret", "pässwörd ✓", "a\0b"s, "\xff\xfe", std::string(600, 'p')};
    for (const std::string& clear : texts) {
        const std::string sealed = Seal(clear);
        EXPECT_TRUE(IsProtectedText(sealed));
        EXPECT_EQ(sealed.rfind("DPAPI1:", 0), 0u);
        // An empty string is found at position 0 of any string, so the search would fail for it.
        if (!clear.empty()) {
            EXPECT_EQ(sealed.find(clear), std::string::npos);
        }
        EXPECT_EQ(UnprotectText(sealed), std::optional<std::string>(clear));
        EXPECT_NE(Seal(clear), sealed);   // a fresh nonce every time
    }
}

TEST_F(Protect, SurvivesTheSettingsFile)
{
    const std::string ini = tmp.path().toStdString() + "/tavro.ini";
    const std::string sealed = Seal("my password");
    TIniFile(ini).WriteString("History", "Tavro\\password_0", sealed);
    const std::string back = TIniFile(ini).ReadString("History", "Tavro\\password_0", "");
    EXPECT_EQ(back, sealed);
    EXPECT_EQ(UnprotectText(back), std::optional<std::string>("my password"));
}

TEST_F(Protect, KeyFileIsPrivateFromTheStart)
{
    const mode_t oldMask = umask(0);   // nothing masked: the mode is ours alone
    Seal("x");
    // Restored before the first ASSERT, which could leave the test early with the process mask
    // still at 0.
    umask(oldMask);
    EXPECT_EQ(ProtectKeyPath(), config + "/tavro/protect.key");
    struct stat st {};
    ASSERT_EQ(stat(ProtectKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat((config + "/tavro").c_str(), &st), 0);
    // Only the permission bits are compared here, as a new folder may inherit the setgid bit from
    // its parent.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The key is made once and then kept.
    std::string key1, key2;
    ASSERT_TRUE(ReadWholeFile(ProtectKeyPath(), key1));
    Seal("y");
    ASSERT_TRUE(ReadWholeFile(ProtectKeyPath(), key2));
    EXPECT_EQ(key1, key2);
}

TEST_F(Protect, RefusesWhatDoesNotOpen)
{
    const std::string sealed = Seal("secret");
    std::string altered = sealed;
    // The replacement always differs from the character it replaces: A becomes B and anything else
    // becomes A. The length stays the same, so only the content can give the change away.
    altered[sealed.size() / 2] = altered[sealed.size() / 2] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "secret",                                   // clear text
        "",
        "DPAPI1:",
        "dpapi1:" + sealed.substr(7),               // the marker is exact
        "DPAPI1:!!!!not base64!!!!",
        "DPAPI1:AAAA",                              // too short to hold a box
        sealed.substr(0, sealed.size() - 4),        // truncated
        sealed + "AAAA",                            // lengthened
        sealed + " ",
        altered,
    };
    for (const std::string& stored : cases)
        EXPECT_EQ(UnprotectText(stored), std::nullopt) << stored;
    EXPECT_FALSE(IsProtectedText("secret"));
    EXPECT_FALSE(IsProtectedText("DPAPI1:"));
    // The untouched value still opens, so the refusals above come from the alterations and not
    // from a lost key.
    EXPECT_EQ(UnprotectText(sealed), std::optional<std::string>("secret"));
}

TEST_F(Protect, ForeignKeyIsRefused)
{
    const std::string sealed = Seal("secret");
    // 32 bytes is the size of a real key, so this file is usable as a key but is not the one that
    // sealed the text.
    ASSERT_TRUE(WriteFileAtomic(ProtectKeyPath(), std::string(32, '\x5a')));
    EXPECT_EQ(UnprotectText(sealed), std::nullopt);
    // Values sealed under the new key open with it.
    EXPECT_EQ(UnprotectText(Seal("other")), std::optional<std::string>("other"));
}

TEST_F(Protect, MissingOrDamagedKey)
{
    const std::string sealed = Seal("secret");
    ASSERT_TRUE(DeleteFile(ProtectKeyPath()));
    // Opening never makes a key: nothing it could open exists.
    EXPECT_EQ(UnprotectText(sealed), std::nullopt);
    EXPECT_FALSE(FileExists(ProtectKeyPath()));

    ASSERT_TRUE(WriteFileAtomic(ProtectKeyPath(), "short"));
    // Sealing fails too, although with no key file at all it would have made one.
    EXPECT_EQ(ProtectText("x"), std::nullopt);
    EXPECT_EQ(UnprotectText(sealed), std::nullopt);
    std::string key;
    ASSERT_TRUE(ReadWholeFile(ProtectKeyPath(), key));
    EXPECT_EQ(key, "short");   // a damaged key file is not replaced
}

} // namespace
