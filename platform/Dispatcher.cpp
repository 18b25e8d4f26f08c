#include "Dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

void DeliverPostedBatch()
{
    // Only what is queued now: a handler that keeps posting must not starve
    // timers and sockets.
    std::size_t n = PostedCount();
    while (n-- > 0 && DeliverOnePosted()) {
    }
}

Dispatcher& Dispatcher::instance()
{
    // Lives until exit; Qt objects must be made after the Qt application.
    static Dispatcher* d = new Dispatcher;
    return *d;
}

Dispatcher::Dispatcher()
{
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    notifier_ = new QSocketNotifier(eventFd_, QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { onWake(); });
}

Dispatcher::~Dispatcher()
{
    if (eventFd_ >= 0)
        ::close(eventFd_);
}

void Dispatcher::wake()
{
    if (wakePending_)
        return;
    wakePending_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(eventFd_, &one, sizeof one);
}

void Dispatcher::onWake()
{
    std::uint64_t v;
    [[maybe_unused]] auto r = ::read(eventFd_, &v, sizeof v);
    wakePending_ = false;
    DeliverPostedBatch();
    if (PostedCount() > 0)
        wake();
}

int Dispatcher::startTimer(HWND wnd, std::uintptr_t id, UINT ms)
{
    int qtId = QObject::startTimer(static_cast<int>(ms), Qt::PreciseTimer);
    if (qtId != 0)
        timers_[qtId] = {wnd, id};
    return qtId;
}

void Dispatcher::stopTimer(int qtId)
{
    if (timers_.erase(qtId) > 0)
        QObject::killTimer(qtId);
}

void Dispatcher::timerEvent(QTimerEvent* event)
{
    auto it = timers_.find(event->timerId());
    if (it == timers_.end())
        return;
    TimerTarget t = it->second;
    DeliverTimer(t.wnd, t.id);
}

}  // namespace platform
