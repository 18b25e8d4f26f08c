// THistoryComboBox: an editable combo box whose drop-down list is a history
// of entered values, newest first, kept in section "History" of a settings
// file as <Key>_0 .. <Key>_<MaxHistoryLength-1>. Secret histories are stored
// through the per-user data protection.
#pragma once

#include "platform/Types.h"

#include <QComboBox>

#include <string>

class THistoryComboBox : public QComboBox, public TObject {
public:
    explicit THistoryComboBox(QWidget* parent = nullptr);

    std::string Key;
    std::int32_t MaxHistoryLength = 7;
    bool SecretHistory = false;

    // Appends the stored entries to the item list; never fails.
    void LoadHistory(const std::string& fileName);
    // Writes every slot; a refused write raises "Unable to write to <file>".
    void SaveHistory(const std::string& fileName);
    // Puts text at the top, without copies of it, cut to MaxHistoryLength.
    void AddHistory(const std::string& text);

    // The edit text and the items as bytes.
    std::string Text() const;
    void SetText(const std::string& text);
    std::string Item(int index) const;
    void SetMaxLength(int length);

    // Focus moved to another control of the window.
    TNotifyEvent OnExit;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::string SlotName(int n) const;
};
