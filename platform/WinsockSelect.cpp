#include "WinsockSelect.h"

#include "Messages.h"
#include "WinsockEntries.h"
#include "WinsockErrors.h"
#include "WinsockHeldSends.h"
#include "WinsockRelay.h"

#include <QSocketNotifier>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cerrno>
#include <fcntl.h>

namespace platform::ws {

namespace {

bool selected(const Socket& s) { return s.wnd != 0 && s.mask != 0; }

bool wantRead(const Socket& s)
{
    if (s.link == Link::Listening)
        return (s.mask & FD_ACCEPT) && !s.acceptPending;
    if (s.link != Link::Connected || s.readPending || s.closePosted)
        return false;
    // After the peer's close only FD_CLOSE can still be owed.
    if (s.eofSeen)
        return (s.mask & FD_CLOSE) != 0;
    return (s.mask & (FD_READ | FD_CLOSE)) != 0;
}

bool wantWrite(const Socket& s)
{
    // A pending connect is watched whatever the mask: its end makes the
    // socket connected, which the other notifications depend on.
    if (s.link == Link::Connecting)
        return true;
    return s.link == Link::Connected && (s.mask & FD_WRITE) && s.writeOwed;
}

bool wantExcept(const Socket& s)
{
    return s.link == Link::Connected && (s.mask & FD_OOB) && !s.oobPending && !s.eofSeen;
}

void onReadable(Socket& s);
void onWritable(Socket& s);
void onExcept(Socket& s);

void setArmed(Watch& w, Socket& s, QSocketNotifier::Type type, bool on, void (*handler)(Socket&))
{
    if (w.on == on)
        return;
    w.on = on;
    if (!w.notifier) {
        w.notifier = new QSocketNotifier(s.fd, type);   // made enabled
        Socket* p = &s;   // the notifier dies with the socket
        QObject::connect(w.notifier, &QSocketNotifier::activated, w.notifier,
                         [p, handler] { handler(*p); });
        return;
    }
    w.notifier->setEnabled(on);
}

void onReadable(Socket& s)
{
    if (s.link == Link::Listening) {
        s.acceptPending = true;
        Notify(s, FD_ACCEPT, 0);
        Rearm(s);
        return;
    }
    // One byte peeked tells data from the peer's close without taking it.
    char c;
    ssize_t n = s.ahead.Held() > 0 ? 1 : ::recv(s.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        s.readPending = true;
        if (s.mask & FD_READ)
            Notify(s, FD_READ, 0);
    } else if (n == 0) {
        s.eofSeen = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return;
    } else {
        s.eofSeen = true;
        s.closeError = static_cast<WORD>(MapErrno(errno));
    }
    if (s.eofSeen && (s.mask & FD_CLOSE) && !s.closePosted) {
        s.closePosted = true;
        Notify(s, FD_CLOSE, s.closeError);
    }
    Rearm(s);
}

void onWritable(Socket& s)
{
    if (s.link == Link::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        ConnectFinishedNow(s, err ? MapErrno(err) : 0);
        return;
    }
    if (s.behind.Held() > 0 && !FlushWhenWritable(s) && s.behind.Blocked()) {
        Rearm(s);
        return;
    }
    if (s.shutdownOwed >= 0) {
        ::shutdown(s.fd, s.shutdownOwed);
        s.shutdownOwed = -1;
    }
    if (s.writeOwed) {
        s.writeOwed = false;
        Notify(s, FD_WRITE, 0);
    }
    Rearm(s);
}

void onExcept(Socket& s)
{
    s.oobPending = true;
    Notify(s, FD_OOB, 0);
    Rearm(s);
}

}  // namespace

void Rearm(Socket& s)
{
    bool sel = selected(s);
    setArmed(s.readWatch, s, QSocketNotifier::Read, sel && wantRead(s), onReadable);
    // Bytes the kernel refused go on as soon as it takes more, selected or not.
    const bool handOver = s.behind.Blocked() && s.behind.Held() > 0;
    setArmed(s.writeWatch, s, QSocketNotifier::Write, (sel && wantWrite(s)) || handOver, onWritable);
    setArmed(s.exceptWatch, s, QSocketNotifier::Exception, sel && wantExcept(s), onExcept);
}

void DropNotifiers(Socket& s)
{
    for (Watch* w : {&s.readWatch, &s.writeWatch, &s.exceptWatch}) {
        delete w->notifier;
        *w = Watch{};
    }
}

void Notify(Socket& s, long event, int error)
{
    if (!s.wnd || !(s.mask & event))
        return;
    LPARAM lp = static_cast<LPARAM>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(event & 0xFFFF));
    RelaySocketEvent(s.wnd, s.msg, s.id, lp);
}

void AfterRecv(Socket& s, bool oob)
{
    const bool wasPending = s.readPending;
    if (oob) {
        s.oobPending = false;
    } else {
        // While data remains, FD_READ is posted again at once and the read
        // notifier stays off: a steady stream costs no notifier toggling.
        int avail = 0;
        if (selected(s) && s.link == Link::Connected && (s.mask & FD_READ) &&
            (s.ahead.Held() > 0 || (::ioctl(s.fd, FIONREAD, &avail) == 0 && avail > 0))) {
            s.readPending = true;
            Notify(s, FD_READ, 0);
        } else {
            s.readPending = false;
        }
    }
    // A steady stream: FD_READ was owed before this recv and is posted
    // again, so the read notifier stays off, and this call moved nothing the
    // other notifiers depend on. Every change to those re-arms at once; a
    // write notifier that is on may be a leftover of a hand-over, which the
    // full re-arm turns off as before.
    if (!oob && wasPending && s.readPending && !s.readWatch.on && !s.writeWatch.on)
        return;
    if (selected(s))
        Rearm(s);
}

void AfterSendBlocked(Socket& s)
{
    s.writeOwed = true;
    if (selected(s))
        Rearm(s);
}

void AfterAccept(Socket& listener)
{
    listener.acceptPending = false;
    if (selected(listener))
        Rearm(listener);
}

void ConnectStarted(Socket& s)
{
    s.link = Link::Connecting;
    Rearm(s);
}

void ConnectFinishedNow(Socket& s, int error)
{
    if (error == 0) {
        s.link = Link::Connected;
        Notify(s, FD_CONNECT, 0);
        // Sending is possible from the first FD_WRITE on.
        s.writeOwed = true;
        if (selected(s) && (s.mask & FD_WRITE)) {
            s.writeOwed = false;
            Notify(s, FD_WRITE, 0);
        }
    } else {
        // A failed connect reports FD_CONNECT with the code and nothing else.
        s.link = Link::Failed;
        Notify(s, FD_CONNECT, error);
    }
    Rearm(s);
}

int ws_WSAAsyncSelect(SOCKET sock, HWND wnd, UINT msg, long events)
{
    Socket* s = StartedSocket(sock);
    if (!s)
        return SOCKET_ERROR;
    if (events & ~(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE))
        return Fail(WSAEINVAL);
    if (!s->nonBlocking) {
        int fl = ::fcntl(s->fd, F_GETFL);
        if (fl < 0 || ::fcntl(s->fd, F_SETFL, fl | O_NONBLOCK) < 0)
            return FailErrno();
        s->nonBlocking = true;
    }
    s->wnd = wnd;
    s->msg = msg;
    s->mask = events;
    // A new selection reports again what has already happened.
    s->readPending = false;
    s->acceptPending = false;
    s->oobPending = false;
    if (s->link == Link::Connected)
        s->writeOwed = true;
    // Data already taken from the kernel would never wake the notifier.
    if (s->link == Link::Connected && s->ahead.Held() > 0 && (events & FD_READ)) {
        s->readPending = true;
        Notify(*s, FD_READ, 0);
    }
    Rearm(*s);
    return 0;
}

}  // namespace platform::ws
