#include "WinsockHeldSends.h"

#include "WinsockSelect.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

void hookIdle(QAbstractEventDispatcher* dispatcher)
{
    static QAbstractEventDispatcher* hooked = nullptr;
    if (hooked == dispatcher)
        return;
    hooked = dispatcher;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [] { FlushHeldSends(); });
}

// The held bytes of a closed socket, handed over from the loop; the
// descriptor closes after them.
class Lingering : public QObject {
public:
    Lingering(int fd, WriteBehind&& behind, QObject* owner)
        : QObject(owner), fd_(fd), behind_(std::move(behind)), notifier_(fd, QSocketNotifier::Write)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { onWritable(); });
        startTimer(kLingerMs);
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
        if (behind_.Flush(fd_, kSendFlags) || !behind_.Blocked())
            finish();
    }
    void finish()
    {
        if (fd_ < 0)
            return;
        notifier_.setEnabled(false);
        ::close(fd_);
        fd_ = -1;
        deleteLater();
    }

    int fd_;
    WriteBehind behind_;
    QSocketNotifier notifier_;
};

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
        hookIdle(QAbstractEventDispatcher::instance());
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
    if (s.behind.Held() == 0 || s.behind.Flush(s.fd, kSendFlags))
        return true;
    if (!s.behind.Blocked())   // the connection failed: nothing more can go
        return true;
    // Owned by the dispatcher, so nothing outlives the loop.
    new Lingering(s.fd, std::move(s.behind), QAbstractEventDispatcher::instance());
    return false;
}

}  // namespace platform::ws
