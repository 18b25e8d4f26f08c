#include "WinsockHeldSends.h"

#include "Dispatcher.h"
#include "WinsockSelect.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform::ws {

namespace {

constexpr int kSendFlags = MSG_NOSIGNAL;
// A closed socket whose peer takes nothing for this long loses its bytes,
// as a lingering close would.
constexpr int kLingerMs = 30000;

// The ids of the sockets that hold bytes; rarely more than two.
std::vector<SOCKET>& holders()
{
    static std::vector<SOCKET> ids;
    return ids;
}

void noteHeld(const Socket& s)
{
    auto& ids = holders();
    const bool listed = std::find(ids.begin(), ids.end(), s.id) != ids.end();
    if (s.behind.Held() > 0 && !listed)
        ids.push_back(s.id);
    else if (s.behind.Held() == 0 && listed)
        ids.erase(std::find(ids.begin(), ids.end(), s.id));
    SendsHeld = !ids.empty();
}

// Held bytes go when the loop is about to wait, after the posted messages
// of the turn (the dispatcher runs both, in that order).
void hookIdle()
{
    Dispatcher::instance().setWaitHook([] { FlushHeldSends(); });
}

// A closed connection whose bytes are still on their way: what the stand-in
// holds goes first, then the end (a shutdown for writing), and the
// descriptor stays open, reading and dropping what the peer sends, until
// the peer ends too. Closing at once would answer any byte that arrives
// meanwhile (a TLS server's session ticket during an upload, say) with a
// reset, and the kernel would drop everything it had not sent yet.
class Lingering : public QObject {
public:
    Lingering(int fd, WriteBehind&& behind, QObject* owner)
        : QObject(owner), fd_(fd), behind_(std::move(behind)), writable_(fd, QSocketNotifier::Write),
          readable_(fd, QSocketNotifier::Read)
    {
        QObject::connect(&writable_, &QSocketNotifier::activated, this, [this] { onWritable(); });
        QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { onReadable(); });
        startTimer(kLingerMs);
        if (behind_.Held() == 0)
            endSending();
    }

    ~Lingering() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

protected:
    void timerEvent(QTimerEvent*) override { finish(); }

private:
    void onWritable()
    {
        if (behind_.Flush(fd_, kSendFlags))
            endSending();
        else if (!behind_.Blocked())
            finish();   // the connection failed: nothing more can go
    }
    void endSending()
    {
        writable_.setEnabled(false);
        ::shutdown(fd_, SHUT_WR);
    }
    void onReadable()
    {
        char drop[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, drop, sizeof drop, MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            finish();   // the peer's end, or a failure
            return;
        }
    }
    void finish()
    {
        if (fd_ < 0)
            return;
        writable_.setEnabled(false);
        readable_.setEnabled(false);
        ::close(fd_);
        fd_ = -1;
        deleteLater();
    }

    int fd_;
    WriteBehind behind_;
    QSocketNotifier writable_;
    QSocketNotifier readable_;
};

// Bytes the kernel has not yet seen acknowledged, unless the program asked
// for an abortive close (a zero linger time).
bool KernelStillSending(int fd)
{
    linger l{};
    socklen_t len = sizeof l;
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len) == 0 && l.l_onoff != 0 && l.l_linger == 0)
        return false;
    int unsent = 0;
    return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0;
}

}  // namespace

constinit bool SendsHeld = false;

bool CollectsSends(const Socket& s)
{
    // After the peer's close a send must fail at once, not at a later hand-over.
    return s.type == SOCK_STREAM && s.link == Link::Connected && !s.eofSeen && s.wnd != 0 && s.mask != 0 &&
           QAbstractEventDispatcher::instance() != nullptr;
}

ssize_t CollectedSend(Socket& s, const char* buf, std::size_t len, int posixFlags)
{
    auto& ids = holders();
    if (!ids.empty() && !(ids.size() == 1 && ids.front() == s.id))
        for (SOCKET id : std::vector<SOCKET>(ids))
            if (id != s.id)
                if (Socket* other = PeekSocket(id))
                    FlushWhenWritable(*other);
    const ssize_t n = s.behind.Send(s.fd, buf, len, posixFlags);
    noteHeld(s);
    if (s.behind.Blocked())
        Rearm(s);
    if (s.behind.Held() > 0)
        hookIdle();
    return n;
}

void FlushAllHeldSends()
{
    auto& ids = holders();
    if (ids.empty())
        return;
    for (SOCKET id : std::vector<SOCKET>(ids)) {
        Socket* s = PeekSocket(id);
        if (!s) {
            ids.erase(std::find(ids.begin(), ids.end(), id));
            SendsHeld = !ids.empty();
            continue;
        }
        FlushWhenWritable(*s);
    }
}

bool FlushWhenWritable(Socket& s)
{
    const bool empty = s.behind.Flush(s.fd, kSendFlags);
    noteHeld(s);
    if (s.behind.Blocked())
        Rearm(s);
    return empty;
}

bool CloseAfterHeldSends(Socket& s)
{
    auto& ids = holders();
    ids.erase(std::remove(ids.begin(), ids.end(), s.id), ids.end());
    SendsHeld = !ids.empty();
    // Not through FlushWhenWritable: the socket's notifiers are gone.
    const bool allHandedOver = s.behind.Held() == 0 || s.behind.Flush(s.fd, kSendFlags);
    if (!allHandedOver && !s.behind.Blocked())   // the connection failed: nothing more can go
        return true;
    QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    if (!loop || s.type != SOCK_STREAM || s.link != Link::Connected || (allHandedOver && !KernelStillSending(s.fd)))
        return true;
    // Owned by the dispatcher, so nothing outlives the loop.
    new Lingering(s.fd, std::move(s.behind), loop);
    return false;
}

}  // namespace platform::ws
