// THistoryComboBox: an editable combo box whose drop-down list is a history
// of entered values, newest first, kept in section "History" of a settings
// file as <Key>_0 .. <Key>_<MaxHistoryLength-1>. Secret histories are stored
// through the per-user data protection.
#pragma once

#include "platform/Types.h"

#include <QComboBox>

#include <string>
#include <vector>

class THistoryComboBox : public QComboBox, public TObject {
public:
    explicit THistoryComboBox(QWidget* parent = nullptr);

    std::string Key;
    std::int32_t MaxHistoryLength = 7;
    bool SecretHistory = false;

    // Appends the stored entries to the item list; never fails. Returns how
    // many stored secrets could not be opened (sealed under another key, or
    // the key file is damaged or gone): they are skipped here, and the next
    // SaveHistory keeps them as stored in the slots after the items.
    int LoadHistory(const std::string& fileName);
    // Writes every slot; a refused write raises "Unable to write to <file>".
    // Returns how many secrets could not be protected: never written in
    // clear, their slots stay empty.
    int SaveHistory(const std::string& fileName);
    // Puts text at the top, without copies of it, cut to MaxHistoryLength.
    void AddHistory(const std::string& text);

    // The edit text and the items as bytes.
    std::string Text() const;
    // Sets the edit text whole, however long: the length limit is for typing.
    void SetText(const std::string& text);
    std::string Item(int index) const;
    // The most characters typing may give the edit text. A longer text that
    // the program set, or an entry chosen from the list, is kept whole;
    // typing can then shorten it but not make it longer.
    void SetMaxLength(int length);
    int MaxLength() const { return maxLength_; }

    // Shows the edit text and the list's entries masked, as a login form's
    // password field does, and completes nothing while typing.
    void SetPasswordMode(bool on);
    bool PasswordMode() const { return passwordMode_; }

    // Focus moved to another control of the window.
    TNotifyEvent OnExit;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::string SlotName(int n) const;
    // The limit for typing, widened to the length of the text now shown.
    void FitLimitTo(qsizetype length);

    int maxLength_ = 32767;
    bool passwordMode_ = false;
    // Stored secrets the last load could not open, as stored.
    std::vector<std::string> unopened_;
};
