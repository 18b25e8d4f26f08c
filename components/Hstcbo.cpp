#include "components/Hstcbo.h"

#include "platform/Application.h"
#include "platform/IniFiles.h"
#include "platform/Protect.h"

#include <QCompleter>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

const char* const HistorySection = "History";

// Changing the item list must not change what the user sees in the edit field.
class KeepEditText {
public:
    explicit KeepEditText(THistoryComboBox& box) : box_(box), text_(box.Text()) {}
    ~KeepEditText() { box_.SetText(text_); }

private:
    THistoryComboBox& box_;
    std::string text_;
};

// The drop-down list of a password box: one mask character per character.
class MaskedItems : public QStyledItemDelegate {
public:
    MaskedItems(QChar mask, QObject* parent) : QStyledItemDelegate(parent), mask_(mask) {}
    QString displayText(const QVariant& value, const QLocale&) const override
    {
        return QString(value.toString().size(), mask_);
    }

private:
    QChar mask_;
};

}  // namespace

THistoryComboBox::THistoryComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // The history is kept by AddHistory alone, not by pressing Enter.
    setInsertPolicy(QComboBox::NoInsert);
    MaxHistoryLength = 7;
    // The edit field would cut an entry chosen from the list to the limit
    // for typing; the entry is the program's own and is shown whole.
    QObject::connect(this, &QComboBox::textActivated, [this](const QString& text) {
        if (lineEdit()->text() != text)
            SetText(text.toStdString());
    });
    // Typing that shortens a long text shortens the room with it.
    QObject::connect(lineEdit(), &QLineEdit::textEdited, [this](const QString& text) { FitLimitTo(text.size()); });
}

std::string THistoryComboBox::SlotName(int n) const
{
    return Key + "_" + std::to_string(n);
}

int THistoryComboBox::LoadHistory(const std::string& fileName)
{
    KeepEditText keep(*this);
    TIniFile ini(fileName);
    unopened_.clear();
    for (int n = 0; n < MaxHistoryLength; ++n) {
        std::string value = ini.ReadString(HistorySection, SlotName(n), "");
        if (SecretHistory && IsProtectedText(value)) {
            auto clear = UnprotectText(value);
            // Sealed under another key, or the key is damaged: not offered,
            // but not thrown away either, as the key may yet come back.
            if (!clear)
                unopened_.push_back(value);
            value = clear ? *clear : std::string();
        }
        if (!value.empty())
            addItem(QString::fromUtf8(value));
    }
    return static_cast<int>(unopened_.size());
}

int THistoryComboBox::SaveHistory(const std::string& fileName)
{
    TIniFile ini(fileName);
    int unprotected = 0;
    std::size_t kept = 0;
    for (int n = 0; n < MaxHistoryLength; ++n) {
        std::string value;
        if (n < count()) {
            value = Item(n);
            if (SecretHistory && !value.empty()) {
                // A secret is never written in clear: without protection the
                // slot stays empty.
                auto protectedValue = ProtectText(value);
                if (!protectedValue)
                    ++unprotected;
                value = protectedValue ? *protectedValue : std::string();
            }
        } else if (kept < unopened_.size()) {
            value = unopened_[kept++];
        }
        ini.WriteString(HistorySection, SlotName(n), value);
    }
    return unprotected;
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
    const QString q = QString::fromUtf8(text);
    FitLimitTo(q.size());
    setEditText(q);
}

std::string THistoryComboBox::Item(int index) const
{
    return itemText(index).toStdString();
}

void THistoryComboBox::SetMaxLength(int length)
{
    maxLength_ = std::max(length, 0);
    FitLimitTo(lineEdit()->text().size());
}

void THistoryComboBox::FitLimitTo(qsizetype length)
{
    // Never below the text there: the line edit would cut it.
    lineEdit()->setMaxLength(static_cast<int>(std::max<qsizetype>(maxLength_, length)));
}

void THistoryComboBox::SetPasswordMode(bool on)
{
    if (on == passwordMode_)
        return;
    passwordMode_ = on;
    lineEdit()->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
    if (on) {
        const QChar mask(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, lineEdit()));
        setItemDelegate(new MaskedItems(mask, this));
        // Completing a typed start to a stored password is not for a field
        // whose text cannot be seen.
        setCompleter(nullptr);
    } else {
        setItemDelegate(new QStyledItemDelegate(this));
        // The completer an editable combo box starts with.
        auto* completer = new QCompleter(model(), this);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::InlineCompletion);
        setCompleter(completer);
    }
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
