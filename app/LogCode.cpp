/*
 * Keeps the run's log in a list whose items carry two forms of a line: the text shown and, under
 * Qt::UserRole, the bytes as they came. Append puts lines in and drops the oldest at the limit;
 * Lines and FileLines read the raw bytes back, and FormDestroy writes them out. FormCreate and
 * FormDestroy also carry the window's place from run to run. Append, FollowSoon and the show and
 * hide events share followPending_ and atEndWhenHidden_ to decide whether the list scrolls with
 * new lines. FormDestroy needs PrefForm alive, or it writes no log file.
 */
#include "app/LogCode.h"

#include "app/AppIcon.h"
#include "app/PrivateFiles.h"
#include "app/Settings.h"
#include "app/main.h"
#include "ftp/FtpReplyLines.h"
#include "platform/Application.h"
#include "platform/IniFiles.h"
#include "platform/StringList.h"

#include <QCheckBox>
#include <QListWidget>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>

TLogForm* LogForm = nullptr;

namespace {

// What the list shows: a line's own line ends are not shown as empty lines.
QString DisplayText(const std::string& text)
{
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    QString q = QString::fromUtf8(shown);
    // Pairs go first: if each '\r' were replaced before them, "a\r\nb" would show an empty line
    // between a and b.
    q.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    q.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return q;
}

}  // namespace

std::string LogFileName(const std::string& watchFolder)
{
    return JoinPath(watchFolder, "Tavro.log");
}

TLogForm::TLogForm() : QWidget(nullptr, Qt::Window)
{
    setObjectName("LogForm");
    setWindowTitle("Log");
    setWindowIcon(TavroIcon().Handle());
    lbLog = new QListWidget(this);
    lbLog->setObjectName("lbLog");
    lbLog->setSortingEnabled(false);
    lbLog->setUniformItemSizes(false);
    QObject::connect(lbLog, &QListWidget::itemDoubleClicked,
                     [this] { CallGuarded([this] { lbLogDblClick(nullptr); }); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lbLog);
    resize(289, 347);
}

TLogForm::~TLogForm()
{
    if (LogForm == this)
        LogForm = nullptr;
}

void TLogForm::FormCreate(TObject*)
{
    // Without these keys the window becomes 200 by 200 at 10, 10; the constructor's size does not
    // outlast this call.
    TIniFile ini(SettingsFileName());
    move(ini.ReadInteger("pos", "logleft", 10), ini.ReadInteger("pos", "logtop", 10));
    resize(ini.ReadInteger("pos", "logwidth", 200), ini.ReadInteger("pos", "logheight", 200));
}

void TLogForm::FormDestroy(TObject*)
{
    // The log file is written even when the settings file refuses the
    // position.
    std::string error;
    try {
        TIniFile ini(SettingsFileName());
        ini.WriteInteger("pos", "logleft", x());
        ini.WriteInteger("pos", "logtop", y());
        ini.WriteInteger("pos", "logwidth", width());
        ini.WriteInteger("pos", "logheight", height());
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (PrefForm && PrefForm->cbSaveLog->isChecked()) {
        TStringList lines;
        for (const std::string& line : FileLines())
            lines.Add(line);
        try {
            SavePrivately(lines, LogFileName(PrefForm->WatchFolder()));
        } catch (const std::exception& e) {
            // Only one exception can leave this method: a settings error keeps that place, and the
            // log's error is then presented here.
            if (error.empty())
                error = e.what();
            else
                Application->HandleException(e);
        }
    }
    if (!error.empty())
        throw Exception(error);
}

void TLogForm::lbLogDblClick(TObject*)
{
    hide();
}

void TLogForm::Append(const std::string& text)
{
    // Asked before the list changes, since the new item moves the end that the bar is measured
    // against.
    const bool follow = FollowsNewLines();
    if (lbLog->count() >= MaxLines) {
        delete lbLog->takeItem(0);
        ++leftOut_;
    }
    auto* item = new QListWidgetItem(DisplayText(text));
    item->setData(Qt::UserRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    lbLog->addItem(item);
    if (follow)
        FollowSoon();
    if (OnAppend)
        OnAppend(text);
}

bool TLogForm::FollowsNewLines() const
{
    if (!isVisible())
        return atEndWhenHidden_;
    // A user who scrolled up to read stays where he is.
    const QScrollBar* bar = lbLog->verticalScrollBar();
    // A scroll still queued counts as being at the end: the bar may lag behind lines already
    // added, and the next line of the same turn would otherwise stop the following.
    return followPending_ || bar->value() >= bar->maximum();
}

void TLogForm::FollowSoon()
{
    // Once per turn of the loop, however many lines came: scrolling lays
    // the list out, and a hidden list waits until it is shown.
    if (followPending_ || !isVisible())
        return;
    followPending_ = true;
    // With this as the context object, Qt drops the call if the window is destroyed before the
    // timer fires.
    QTimer::singleShot(0, this, [this] {
        followPending_ = false;
        lbLog->scrollToBottom();
    });
}

void TLogForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Lines added while hidden queued no scroll, so it is made up for here.
    if (atEndWhenHidden_)
        FollowSoon();
}

void TLogForm::hideEvent(QHideEvent* event)
{
    // Already marked hidden here: the bar says where the user left it.
    const QScrollBar* bar = lbLog->verticalScrollBar();
    atEndWhenHidden_ = followPending_ || bar->value() >= bar->maximum();
    QWidget::hideEvent(event);
}

std::vector<std::string> TLogForm::Lines() const
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(lbLog->count()));
    for (int i = 0; i < lbLog->count(); ++i) {
        QByteArray raw = lbLog->item(i)->data(Qt::UserRole).toByteArray();
        lines.emplace_back(raw.constData(), static_cast<std::size_t>(raw.size()));
    }
    return lines;
}

std::vector<std::string> TLogForm::FileLines() const
{
    std::vector<std::string> lines;
    // After 100,003 appended lines leftOut_ is 3, so the file opens with the note of 3 earlier
    // lines, then the 100,000 kept.
    if (leftOut_ > 0)
        lines.push_back("\xE2\x80\xA6 " + GroupedDigits(leftOut_) + (leftOut_ == 1 ? " earlier line" : " earlier lines") +
                        " left out");
    std::vector<std::string> kept = Lines();
    lines.insert(lines.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return lines;
}

void TLogForm::ShowWindow()
{
    if (Headless)
        return;
    show();
    raise();
}
