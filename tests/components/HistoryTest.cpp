/*
 * Runs the history combo box through loading, saving, reordering, protected storage, password
 * masking, the typing limit and the exit event. The fixture gives each test a new home folder, so
 * the slots a test writes with Store are the only ones its box can load, and Stored reads back
 * what SaveHistory left. Store and Stored both build the entry name from box.Key at the moment of
 * the call, so a test that wants another key sets it before its first Store. List and edit text
 * are checked apart, since most operations on the one must leave the other alone.
 */
#include "components/Hstcbo.h"
#include "platform/IniFiles.h"
#include "platform/Protect.h"
#include "tests/components/GuiTestEnv.h"

#include "platform/Files.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A bare file name: it lands in the settings folder, where the secrets test reads it as
// ConfigFolder() + "/" + Ini.
const std::string Ini = "history.ini";

// The list from top to bottom, so newest first after AddHistory; the edit text is not part of it.
std::vector<std::string> Items(const THistoryComboBox& box)
{
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back(box.Item(i));
    return items;
}

// The box is a member and so is constructed before SetUp runs; nothing may depend on its
// constructor seeing the new folders.
class History : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshUserFolders();
        box.Key = "Tavro\\user";
        // Ten instead of the default seven: the tests count on slots 0 to 9 being in use and slot
        // 10 being outside.
        box.MaxHistoryLength = 10;
    }
    void Store(int slot, const std::string& value)
    {
        // A failed ASSERT here leaves only Store, not the calling test, which runs on and is still
        // reported as failed.
        ASSERT_TRUE(WritePrivateProfileStringA("History", box.Key + "_" + std::to_string(slot), value, Ini));
    }
    std::string Stored(int slot)
    {
        // The default tells an absent entry from one stored as empty text; SaveWritesEverySlot
        // needs that difference.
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

// Slot 1 is never written, so the load has to step over a gap instead of stopping at it. The
// second load doubles the list: LoadHistory neither clears the box nor looks for duplicates.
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
    // Slot 5 lies past the three items but within the ten slots, so saving must blank it;
    // otherwise the old value would come back at the next load.
    Store(5, "left over");
    for (const char* s : {"a", "b", "c"})
        box.addItem(s);
    box.SaveHistory(Ini);
    EXPECT_EQ(Stored(0), "a");
    EXPECT_EQ(Stored(1), "b");
    EXPECT_EQ(Stored(2), "c");
    for (int n = 3; n < 10; ++n)
        EXPECT_EQ(Stored(n), "") << "slot " << n;
    // Writing ends at MaxHistoryLength - 1: slot 9 exists and is empty, slot 10 was never made.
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
    // In the full list "new" goes on top and would make eleven entries, so "10" at the bottom
    // drops out. Comparison respects case: "bob" does not replace "Bob". Only copies of the added
    // text are removed, so both "x" entries survive adding "b". With a limit of 0 or -1 the added
    // text still stays as the single entry.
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
        // Set after the items, because the first item added to an empty QComboBox becomes current
        // and fills the edit line. AddHistory must then keep "edit", even while it removes and
        // inserts entries.
        b.SetText("edit");
        b.AddHistory(c.text);
        EXPECT_EQ(Items(b), c.after) << c.name;
        EXPECT_EQ(b.Text(), "edit") << c.name;
    }
}

// With a length of 0 there are no slots to read or write, so saving does not blank slot 0 as a
// save with a positive length would.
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
    // A value stored in clear is accepted on loading and becomes protected at the next save.
    Store(0, "clear-old");
    auto sealed = ProtectText("sealed");
    ASSERT_TRUE(sealed);
    Store(1, *sealed);

    // The result counts stored secrets that could not be opened; 0 means both slots were usable.
    EXPECT_EQ(box.LoadHistory(Ini), 0);
    EXPECT_EQ(Items(box), (std::vector<std::string>{"clear-old", "sealed"}));

    EXPECT_EQ(box.SaveHistory(Ini), 0);
    for (int n = 0; n < 2; ++n) {
        std::string stored = Stored(n);
        EXPECT_TRUE(IsProtectedText(stored)) << stored;
        // The mark alone proves little, so the clear text must also be absent from the stored
        // value.
        EXPECT_EQ(stored.find(n == 0 ? "clear-old" : "sealed"), std::string::npos);
        EXPECT_EQ(UnprotectText(stored).value_or("?"), n == 0 ? "clear-old" : "sealed");
    }
    // An unused slot is written as plain empty text, not as a protected empty string.
    EXPECT_EQ(Stored(2), "");
}

// A secret that does not open is counted, not offered, and kept as stored,
// so a key file brought back from a copy opens it again; a secret that cannot
// be protected is counted and never written in clear.
TEST_F(History, SecretsThatDoNotOpenAreCountedAndKept)
{
    box.Key = "Tavro\\password";
    box.SecretHistory = true;
    const std::string marked = "DPAPI1:bm90IGEgYm94IGF0IGFsbA==";   // marked, but does not open
    const auto sealed = ProtectText("sealed");
    ASSERT_TRUE(sealed);
    std::string key;
    // Read after ProtectText, since a new home folder starts out without a key file. The copy is
    // put back further down.
    ASSERT_TRUE(ReadWholeFile(ProtectKeyPath(), key));
    Store(0, *sealed);
    Store(1, marked);
    Store(2, "clear-old");

    // The key file damaged: both marked values stay shut.
    ASSERT_TRUE(WriteFileAtomic(ProtectKeyPath(), "damaged", 0600));
    // Slots 0 and 1 carry the mark and fail to open, which gives 2; slot 2 is in clear and needs
    // no key.
    EXPECT_EQ(box.LoadHistory(Ini), 2);
    EXPECT_EQ(Items(box), (std::vector<std::string>{"clear-old"}));
    box.AddHistory("typed");
    EXPECT_EQ(box.SaveHistory(Ini), 2) << "neither item can be protected";
    // The list is now "typed", "clear-old". Neither can be protected, yet each still takes its
    // slot, written empty, and the two kept values follow in slots 2 and 3.
    EXPECT_EQ(Stored(0), "");
    EXPECT_EQ(Stored(1), "");
    EXPECT_EQ(Stored(2), *sealed) << "kept as stored, after the items";
    EXPECT_EQ(Stored(3), marked);
    EXPECT_EQ(Stored(4), "");
    EXPECT_EQ(FileText(ConfigFolder() + "/" + Ini).find("typed"), std::string::npos) << "never in clear";

    // The key back: the kept entry opens again.
    ASSERT_TRUE(WriteFileAtomic(ProtectKeyPath(), key, 0600));
    // A new box has to get everything from the file, with nothing remembered from the failed load.
    // The empty slots 0 and 1 are skipped, slot 2 opens, and slot 3 still does not, hence the
    // count of 1.
    THistoryComboBox again;
    again.Key = box.Key;
    again.SecretHistory = true;
    again.MaxHistoryLength = 10;
    EXPECT_EQ(again.LoadHistory(Ini), 1);
    EXPECT_EQ(Items(again), (std::vector<std::string>{"sealed"}));

    // Kept entries give way to the items: the list is never longer than
    // MaxHistoryLength.
    again.MaxHistoryLength = 2;
    // With a limit of 2, "one" and then "two" push "sealed" off the list. The items fill both
    // slots, leaving no room for the kept value.
    for (const char* t : {"one", "two"})
        again.AddHistory(t);
    EXPECT_EQ(again.SaveHistory(Ini), 0);
    EXPECT_EQ(UnprotectText(Stored(0)).value_or("?"), "two");
    EXPECT_EQ(UnprotectText(Stored(1)).value_or("?"), "one");
}

TEST_F(History, PasswordModeMasksTheFieldAndTheList)
{
    for (const char* s : {"hunter2", "correct horse"})
        box.addItem(s);
    box.SetText("typed secret");
    ASSERT_NE(box.completer(), nullptr) << "an ordinary box completes";
    box.SetPasswordMode(true);
    EXPECT_TRUE(box.PasswordMode());
    EXPECT_EQ(box.lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_NE(box.lineEdit()->displayText(), "typed secret");
    // "typed secret" has 12 characters, and the mask shows one sign for each.
    EXPECT_EQ(box.lineEdit()->displayText().size(), 12);
    EXPECT_EQ(box.completer(), nullptr) << "no completion to a stored password";
    // The list is masked by its delegate while the model keeps the real texts, so the test asks
    // the delegate what it would draw.
    auto* delegate = qobject_cast<QStyledItemDelegate*>(box.view()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    for (int i = 0; i < box.count(); ++i) {
        const QString item = box.itemText(i);
        const QString shown = delegate->displayText(box.model()->index(i, 0).data(), QLocale());
        EXPECT_EQ(shown.size(), item.size());
        for (QChar c : item)
            EXPECT_FALSE(shown.contains(c)) << item.toStdString() << " shown as " << shown.toStdString();
    }
    EXPECT_EQ(box.Text(), "typed secret") << "the text itself is unchanged";

    box.SetPasswordMode(false);
    EXPECT_EQ(box.lineEdit()->echoMode(), QLineEdit::Normal);
    // Fetched again, because the pointer taken before the mode change need not be the box's
    // delegate any more.
    delegate = qobject_cast<QStyledItemDelegate*>(box.view()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->displayText(box.model()->index(0, 0).data(), QLocale()), "hunter2");
}

// The length limit is for typing: texts the program sets, and entries chosen
// from the list, stay whole.
TEST_F(History, TheLengthLimitIsForTyping)
{
    box.SetMaxLength(10);
    box.show();
    box.setFocus();
    QTest::keyClicks(&box, "abcdefghijklmnop");
    EXPECT_EQ(box.Text(), "abcdefghij") << "typing stops at the limit";

    const std::string longText(14, 'L');
    box.SetText(longText);
    EXPECT_EQ(box.Text(), longText) << "set by the program: whole";
    // Moves the cursor to the end and drops any selection; keys typed over a selection would
    // replace text instead of lengthening it.
    QTest::keyClick(box.lineEdit(), Qt::Key_End);
    QTest::keyClicks(&box, "xy");
    EXPECT_EQ(box.Text(), longText) << "typing cannot lengthen it";
    // Backspace leaves 13 characters, still above the limit of 10, so "z" must be refused; a limit
    // left at 14 would let it in.
    QTest::keyClick(box.lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(&box, "z");
    EXPECT_EQ(box.Text(), std::string(13, 'L')) << "the room shrinks with the text";
    box.lineEdit()->clear();
    QTest::keyClicks(&box, "abcdefghijklmnop");
    EXPECT_EQ(box.Text(), "abcdefghij");

    // An entry of the list, chosen with the keyboard, is shown whole.
    const std::string entry(20, 'e');
    box.addItem(QString::fromStdString(entry));
    box.addItem("short");
    // Adding the first item made it current; without a current item the first Down lands on row 0.
    box.setCurrentIndex(-1);
    box.SetText("");
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.Text(), entry);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.Text(), "short");
    // Going back from the 5 characters of "short" to the 20 of the entry shows that the shorter
    // text leaves no limit behind that cuts the longer one.
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.Text(), entry);

    // Loading the history keeps a long edit text whole.
    Store(0, "stored");
    box.SetText(longText);
    box.LoadHistory(Ini);
    EXPECT_EQ(box.Text(), longText);
}

TEST_F(History, LeavingTheBoxRaisesOnExit)
{
    int exits = 0;
    box.OnExit = [&](TObject* sender) {
        // The box is converted to its TObject base before comparing, as that is the address the
        // handler receives.
        EXPECT_EQ(sender, static_cast<TObject*>(&box));
        ++exits;
    };
    struct Case {
        Qt::FocusReason reason;
        int expected;
    };
    // A popup opening or the window losing activation takes the focus only for a while and does
    // not count as leaving.
    for (Case c : {Case{Qt::TabFocusReason, 1}, Case{Qt::MouseFocusReason, 1}, Case{Qt::PopupFocusReason, 0},
                   Case{Qt::ActiveWindowFocusReason, 0}}) {
        exits = 0;
        QFocusEvent out(QEvent::FocusOut, c.reason);
        // sendEvent delivers before it returns, so the count can be read at once and no real focus
        // change is needed.
        QCoreApplication::sendEvent(&box, &out);
        EXPECT_EQ(exits, c.expected) << "reason " << c.reason;
    }
}

}  // namespace
