#include "components/Hstcbo.h"

#include "platform/Application.h"
#include "platform/IniFiles.h"
#include "platform/Protect.h"

#include <QFocusEvent>
#include <QLineEdit>

namespace {

const char* const HistorySection = "History";

// Changing the item list must not change what the user sees in the edit field.
class KeepEditText {
public:
    explicit KeepEditText(QComboBox& box) : box_(box), text_(box.currentText()) {}
    ~KeepEditText() { box_.setEditText(text_); }

private:
    QComboBox& box_;
    QString text_;
};

}  // namespace

THistoryComboBox::THistoryComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // The history is kept by AddHistory alone, not by pressing Enter.
    setInsertPolicy(QComboBox::NoInsert);
    MaxHistoryLength = 7;
}

std::string THistoryComboBox::SlotName(int n) const
{
    return Key + "_" + std::to_string(n);
}

void THistoryComboBox::LoadHistory(const std::string& fileName)
{
    KeepEditText keep(*this);
    TIniFile ini(fileName);
    for (int n = 0; n < MaxHistoryLength; ++n) {
        std::string value = ini.ReadString(HistorySection, SlotName(n), "");
        if (SecretHistory && IsProtectedText(value)) {
            auto clear = UnprotectText(value);
            // Written under another key, or altered: an empty slot.
            value = clear ? *clear : std::string();
        }
        if (!value.empty())
            addItem(QString::fromUtf8(value));
    }
}

void THistoryComboBox::SaveHistory(const std::string& fileName)
{
    TIniFile ini(fileName);
    for (int n = 0; n < MaxHistoryLength; ++n) {
        std::string value = n < count() ? Item(n) : std::string();
        if (SecretHistory && !value.empty()) {
            // A secret is never written in clear: without protection the
            // slot stays empty.
            auto protectedValue = ProtectText(value);
            value = protectedValue ? *protectedValue : std::string();
        }
        ini.WriteString(HistorySection, SlotName(n), value);
    }
}

void THistoryComboBox::AddHistory(const std::string& text)
{
    if (text.empty())
        return;
    KeepEditText keep(*this);
    QString q = QString::fromUtf8(text);
    insertItem(0, q);
    for (int i = count() - 1; i >= 1; --i)
        if (itemText(i) == q)
            removeItem(i);
    for (int i = count() - 1; i >= 1 && i >= MaxHistoryLength; --i)
        removeItem(i);
}

std::string THistoryComboBox::Text() const
{
    return currentText().toStdString();
}

void THistoryComboBox::SetText(const std::string& text)
{
    setEditText(QString::fromUtf8(text));
}

std::string THistoryComboBox::Item(int index) const
{
    return itemText(index).toStdString();
}

void THistoryComboBox::SetMaxLength(int length)
{
    lineEdit()->setMaxLength(length);
}

void THistoryComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    // Opening the drop-down list or switching to another program does not
    // leave the box.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    if (OnExit)
        CallGuarded([this] { OnExit(this); });
}
