#include "components/Hstcbo.h"
#include "platform/IniFiles.h"
#include "platform/Protect.h"
#include "tests/components/GuiTestEnv.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string Ini = "history.ini";

std::vector<std::string> Items(const THistoryComboBox& box)
{
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back(box.Item(i));
    return items;
}

class History : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshUserFolders();
        box.Key = "Tavro\\user";
        box.MaxHistoryLength = 10;
    }
    void Store(int slot, const std::string& value)
    {
        ASSERT_TRUE(WritePrivateProfileStringA("History", box.Key + "_" + std::to_string(slot), value, Ini));
    }
    std::string Stored(int slot)
    {
        return GetPrivateProfileStringA("History", box.Key + "_" + std::to_string(slot), "<missing>", Ini);
    }
    THistoryComboBox box;
};

TEST_F(History, ConstructorDefaults)
{
    THistoryComboBox fresh;
    EXPECT_EQ(fresh.MaxHistoryLength, 7);
    EXPECT_FALSE(fresh.SecretHistory);
    EXPECT_TRUE(fresh.Key.empty());
    EXPECT_TRUE(fresh.isEditable());
}

TEST_F(History, LoadSkipsEmptySlotsAndAppendsEachTime)
{
    Store(0, "alice");
    Store(2, "bob");
    box.SetText("typed");
    box.LoadHistory(Ini);
    EXPECT_EQ(Items(box), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(box.Text(), "typed") << "loading does not change the edit text";
    box.LoadHistory(Ini);
    EXPECT_EQ(Items(box), (std::vector<std::string>{"alice", "bob", "alice", "bob"}));
}

TEST_F(History, LoadFromMissingFileAddsNothing)
{
    box.LoadHistory("no-such.ini");
    EXPECT_EQ(box.count(), 0);
}

TEST_F(History, SaveWritesEverySlot)
{
    Store(5, "left over");
    for (const char* s : {"a", "b", "c"})
        box.addItem(s);
    box.SaveHistory(Ini);
    EXPECT_EQ(Stored(0), "a");
    EXPECT_EQ(Stored(1), "b");
    EXPECT_EQ(Stored(2), "c");
    for (int n = 3; n < 10; ++n)
        EXPECT_EQ(Stored(n), "") << "slot " << n;
    EXPECT_EQ(Stored(10), "<missing>");
}

TEST_F(History, AddHistoryRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        int max;
        std::string text;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"empty text does nothing", {"a", "b"}, 10, "", {"a", "b"}},
        {"third moves to the top", {"a", "b", "c", "d"}, 10, "c", {"c", "a", "b", "d"}},
        {"case differs: second entry", {"a", "Bob"}, 10, "bob", {"bob", "a", "Bob"}},
        {"full list drops the oldest",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         10,
         "new",
         {"new", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"other duplicates stay", {"x", "a", "x"}, 10, "b", {"b", "x", "a", "x"}},
        {"all copies removed", {"a", "b", "a"}, 10, "a", {"a", "b"}},
        {"max 0 keeps only the new text", {"a", "b"}, 0, "c", {"c"}},
        {"max -1 keeps only the new text", {"a"}, -1, "a", {"a"}},
    };
    for (const Case& c : cases) {
        THistoryComboBox b;
        b.MaxHistoryLength = c.max;
        for (const auto& s : c.before)
            b.addItem(QString::fromStdString(s));
        b.SetText("edit");
        b.AddHistory(c.text);
        EXPECT_EQ(Items(b), c.after) << c.name;
        EXPECT_EQ(b.Text(), "edit") << c.name;
    }
}

TEST_F(History, NonPositiveLengthTouchesNoEntries)
{
    Store(0, "kept");
    box.MaxHistoryLength = 0;
    box.addItem("x");
    box.LoadHistory(Ini);
    EXPECT_EQ(Items(box), (std::vector<std::string>{"x"}));
    box.SaveHistory(Ini);
    EXPECT_EQ(Stored(0), "kept");
}

TEST_F(History, SecretEntriesAreStoredProtected)
{
    box.Key = "Tavro\\password";
    box.SecretHistory = true;
    Store(0, "clear-old");
    auto sealed = ProtectText("sealed");
    ASSERT_TRUE(sealed);
    Store(1, *sealed);
    Store(2, "DPAPI1:bm90IGEgYm94IGF0IGFsbA==");   // marked, but does not open

    box.LoadHistory(Ini);
    EXPECT_EQ(Items(box), (std::vector<std::string>{"clear-old", "sealed"}));

    box.SaveHistory(Ini);
    for (int n = 0; n < 2; ++n) {
        std::string stored = Stored(n);
        EXPECT_TRUE(IsProtectedText(stored)) << stored;
        EXPECT_EQ(stored.find(n == 0 ? "clear-old" : "sealed"), std::string::npos);
        EXPECT_EQ(UnprotectText(stored).value_or("?"), n == 0 ? "clear-old" : "sealed");
    }
    EXPECT_EQ(Stored(2), "");
}

TEST_F(History, LeavingTheBoxRaisesOnExit)
{
    int exits = 0;
    box.OnExit = [&](TObject* sender) {
        EXPECT_EQ(sender, static_cast<TObject*>(&box));
        ++exits;
    };
    struct Case {
        Qt::FocusReason reason;
        int expected;
    };
    for (Case c : {Case{Qt::TabFocusReason, 1}, Case{Qt::MouseFocusReason, 1}, Case{Qt::PopupFocusReason, 0},
                   Case{Qt::ActiveWindowFocusReason, 0}}) {
        exits = 0;
        QFocusEvent out(QEvent::FocusOut, c.reason);
        QCoreApplication::sendEvent(&box, &out);
        EXPECT_EQ(exits, c.expected) << "reason " << c.reason;
    }
}

}  // namespace
