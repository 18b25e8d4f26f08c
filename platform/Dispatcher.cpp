#include "Dispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <chrono>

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

namespace {

// One loop turn delivers at most this much before the loop polls again.
constexpr int kSliceMessages = 256;
constexpr auto kSliceTime = std::chrono::milliseconds(4);

// Delivers on while messages keep coming: a steady stream re-posts FD_READ
// after every recv, and a wake-up per message would cost a loop turn per
// chunk. The bound hands the loop back in time for timers, input and the
// other sockets.
void DeliverPostedSlice()
{
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= kSliceMessages && DeliverOnePosted(); ++n) {
        // Looking at the clock every few messages is enough for the bound.
        if (n % 8 == 0 && std::chrono::steady_clock::now() - start >= kSliceTime)
            break;
    }
}

}  // namespace

Dispatcher& Dispatcher::make()
{
    // Lives until exit; Qt objects must be made after the Qt application.
    static Dispatcher* d = new Dispatcher;
    made_ = d;
    return *d;
}

Dispatcher::Dispatcher()
{
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    notifier_ = new QSocketNotifier(eventFd_, QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { onWake(); });
    QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    if (loop) {
        deliverBeforeWait_ = !loop->inherits("QEventDispatcherGlib");
        QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, [this] { beforeWait(); });
    }
}

void Dispatcher::beforeWait()
{
    // One slot, in this order: a hook connected on its own while the
    // delivery ran would miss this wait, and bytes held by the handlers
    // just delivered would wait through the poll with nothing to wake it.
    if (deliverBeforeWait_ && PostedCount() > 0)
        DeliverPostedSlice();
    if (waitHook_)
        waitHook_();
    // More than a slice, or posted meanwhile: the loop must not sleep.
    if (deliverBeforeWait_ && PostedCount() > 0 && !wakePending_)
        signal();
}

Dispatcher::~Dispatcher()
{
    if (eventFd_ >= 0)
        ::close(eventFd_);
}

void Dispatcher::signal()
{
    wakePending_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(eventFd_, &one, sizeof one);
}

void Dispatcher::onWake()
{
    std::uint64_t v;
    [[maybe_unused]] auto r = ::read(eventFd_, &v, sizeof v);
    wakePending_ = false;
    DeliverPostedSlice();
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
