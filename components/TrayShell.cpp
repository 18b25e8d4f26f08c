/*
 * Carries out notify-icon requests on a process-wide map of QSystemTrayIcon objects keyed by
 * window and id. An add creates the object and connects its activation signal, so that clicks are
 * posted to the owner's window; modify and delete find it again by the same key. User messages try
 * the session bus first and fall back to the icon's balloon. The same state holds the availability
 * switch and the counters that the query functions read.
 */
#include "components/TrayShell.h"

#include "components/Icon.h"
#include "platform/Messages.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSystemTrayIcon>

#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace {

struct ShellState {
    bool available = true;
    int requests[3] = {0, 0, 0};
    std::map<std::pair<HWND, UINT>, std::unique_ptr<QSystemTrayIcon>> icons;
    int messages = 0;
    std::string lastMessage;
};

const char* const NotificationsService = "org.freedesktop.Notifications";

// Sent as a message whose answer is not awaited: the loop never blocks on
// the server, and nothing waits for a reply.
bool NotifyOverSessionBus(const std::string& title, const std::string& text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Sending without awaiting an answer can't reveal a missing server, so its presence is checked
    // first; true then means queued, not displayed.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(NotificationsService))
        return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(NotificationsService, "/org/freedesktop/Notifications",
                                                         NotificationsService, "Notify");
    // The argument types must match the Notify signature: unsigned 0 replaces no earlier
    // notification, and -1 leaves the expiry time to the server.
    notify << QStringLiteral("Tavro") << 0u << QStringLiteral("tavro") << QString::fromUtf8(title)
           << QString::fromUtf8(text) << QStringList() << QVariantMap() << -1;
    return bus.send(notify);
}

ShellState& State()
{
    static ShellState state;
    return state;
}

QString TipOf(const TNotifyIconData& data)
{
    // The length is bounded, so a tip filling all 64 bytes without a terminator is not read past
    // its end.
    return QString::fromUtf8(data.szTip, static_cast<int>(strnlen(data.szTip, sizeof data.szTip)));
}

void Apply(QSystemTrayIcon& icon, const TNotifyIconData& data)
{
    // Parts whose flag is absent keep their earlier value, while a flagged null picture clears the
    // icon.
    if (data.uFlags & NIF_ICON)
        icon.setIcon(data.hIcon ? data.hIcon->Handle() : QIcon());
    if (data.uFlags & NIF_TIP)
        icon.setToolTip(TipOf(data));
}

UINT MouseMessageFor(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONUP;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONUP;
    default:
        // Zero tells the caller to post nothing, as for a middle click.
        return 0;
    }
}

}  // namespace

bool Shell_NotifyIconA(DWORD message, const TNotifyIconData& data)
{
    ShellState& s = State();
    // Must come before the count below, because message indexes an array of three.
    if (message > NIM_DELETE)
        return false;
    ++s.requests[message];
    if (!s.available)
        return false;
    auto key = std::make_pair(data.Wnd, data.uID);
    auto found = s.icons.find(key);
    switch (message) {
    case NIM_ADD: {
        // A second add for the same key is refused and leaves the existing icon unchanged.
        if (found != s.icons.end() || !IsWindowAlive(data.Wnd))
            return false;
        auto icon = std::make_unique<QSystemTrayIcon>();
        Apply(*icon, data);
        if (data.uFlags & NIF_MESSAGE) {
            // Copied out of the record because the handler outlives this call. The callback is
            // thus fixed at add time; a later modify does not change it.
            HWND wnd = data.Wnd;
            UINT id = data.uID;
            UINT callback = data.uCallbackMessage;
            QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                             [wnd, id, callback](QSystemTrayIcon::ActivationReason reason) {
                                 if (UINT mouse = MouseMessageFor(reason))
                                     PostMessageA(wnd, callback, id, static_cast<LPARAM>(mouse));
                             });
        }
        // An empty picture is not shown until a picture arrives.
        icon->setVisible(!icon->icon().isNull());
        s.icons.emplace(key, std::move(icon));
        return true;
    }
    case NIM_MODIFY:
        if (found == s.icons.end())
            return false;
        Apply(*found->second, data);
        found->second->setVisible(!found->second->icon().isNull());
        return true;
    // Only NIM_DELETE gets here, as larger values were refused above. Erasing destroys the object
    // and with it the click connection.
    default:
        if (found == s.icons.end())
            return false;
        found->second->hide();
        s.icons.erase(found);
        return true;
    }
}

bool Shell_ShowMessage(HWND wnd, UINT id, const std::string& title, const std::string& text)
{
    ShellState& s = State();
    ++s.messages;
    s.lastMessage = title + ": " + text;
    if (NotifyOverSessionBus(title, text))
        return true;
    auto found = s.icons.find({wnd, id});
    // An icon registered without a picture is hidden, so it can't carry a balloon.
    if (!s.available || found == s.icons.end() || !found->second->isVisible())
        return false;
    found->second->showMessage(QString::fromUtf8(title), QString::fromUtf8(text));
    return true;
}

int ShellMessageCount()
{
    return State().messages;
}

std::string ShellLastMessage()
{
    return State().lastMessage;
}

bool GetCursorPos(TPoint& point)
{
    QPoint p = QCursor::pos();
    point.X = p.x();
    point.Y = p.y();
    return true;
}

void SetShellAvailable(bool available)
{
    // Affects later requests only; icons already in the map stay there.
    State().available = available;
}

bool ShellAvailable()
{
    return State().available;
}

bool NotificationAreaPresent()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

int ShellRequestCount(DWORD message)
{
    return message <= NIM_DELETE ? State().requests[message] : 0;
}

int ShellIconCount()
{
    // Counts map entries, including icons hidden for lack of a picture.
    return static_cast<int>(State().icons.size());
}

bool ShellIconState(HWND wnd, UINT id, std::string& tip, bool& hasIcon)
{
    auto& icons = State().icons;
    auto found = icons.find({wnd, id});
    // Both outputs are left untouched when the icon is unknown.
    if (found == icons.end())
        return false;
    tip = found->second->toolTip().toStdString();
    hasIcon = !found->second->icon().isNull();
    return true;
}
