// TPrefForm: links dropped onto the window or pasted into it become
// shortcuts in the watch folder. A drop or paste that holds no ftp link
// does what it always did; the password box takes whatever it is given.
#include "app/main.h"

#include "app/LinkDrop.h"
#include "app/Shortcuts.h"
#include "components/Hstcbo.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Application.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>

#include <functional>

namespace {

// CallGuarded for a handler that tells whether it took the event.
bool Guarded(const std::function<bool()>& fn)
{
    bool taken = false;
    CallGuarded([&] { taken = fn(); });
    return taken;
}

// Data with links the window does not take: each is logged with the reason,
// so a drop or paste of an http:// link is not met with silence.
bool HasForeignLinks(const QMimeData* mime)
{
    return mime && !ForeignLinksFromMime(*mime).empty();
}

void TellForeignLinks(TPrefForm& form, const QMimeData* mime)
{
    if (!mime)
        return;
    for (const std::string& link : ForeignLinksFromMime(*mime))
        form.AddToLog(LinkRefusal(link) + ": " + MaskFtpUrlPassword(link));
}

}  // namespace

TLinksAdded TPrefForm::WriteLinksLogged(const std::vector<std::string>& links)
{
    const TLinksAdded added = AddLinksToFolder(WatchFolder(), links);
    for (std::size_t i = 0; i < added.written.size(); ++i)
        AddToLog("Link added: " + MaskFtpUrlPassword(links[i]));
    for (const std::string& problem : added.problems)
        AddToLog(problem);
    return added;
}

void TPrefForm::AddLinks(const std::vector<std::string>& links)
{
    const TLinksAdded added = WriteLinksLogged(links);
    if (added.problems.empty())
        return;
    std::string text;
    for (const std::string& problem : added.problems)
        text += (text.empty() ? "" : "\n") + problem;
    // Said once the drop or the key press has ended: a box inside a drop
    // would hold the dragging program.
    QTimer::singleShot(0, this, [text] { Application->HandleException(text); });
}

bool TPrefForm::TakeLinks(const QMimeData* mime)
{
    if (!mime)
        return false;
    const std::vector<std::string> links = LinksFromMime(*mime);
    if (links.empty())
        return false;
    AddLinks(links);
    return true;
}

void TPrefForm::dragEnterEvent(QDragEnterEvent* event)
{
    if ((event->mimeData() && !LinksFromMime(*event->mimeData()).empty()) || HasForeignLinks(event->mimeData()))
        event->acceptProposedAction();
}

void TPrefForm::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void TPrefForm::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (Guarded([this, mime] { return TakeLinks(mime); }))
        event->acceptProposedAction();
    else
        TellForeignLinks(*this, mime);
}

void TPrefForm::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) &&
        Guarded([this] { return TakeLinks(QApplication::clipboard()->mimeData()); })) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste))
        TellForeignLinks(*this, QApplication::clipboard()->mimeData());
    QDialog::keyPressEvent(event);
}

void TPrefForm::TakeLinksInBoxes()
{
    for (THistoryComboBox* box : {hcbUser, hcbOutDir, hcbWatch}) {
        box->installEventFilter(this);
        if (box->lineEdit())
            box->lineEdit()->installEventFilter(this);
    }
}

bool TPrefForm::eventFilter(QObject* watched, QEvent* event)
{
    // Links are no value of these boxes: the window takes them.
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (drag->mimeData() && !LinksFromMime(*drag->mimeData()).empty()) {
            drag->acceptProposedAction();
            return true;
        }
        break;
    }
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData() && !LinksFromMime(*drag->mimeData()).empty()) {
            drag->acceptProposedAction();
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* mime = drop->mimeData();
        if (Guarded([this, mime] { return TakeLinks(mime); })) {
            drop->acceptProposedAction();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) &&
            Guarded([this] { return TakeLinks(QApplication::clipboard()->mimeData()); }))
            return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
