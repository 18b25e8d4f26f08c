// Internal: the Qt side of the message queue and of window timers.
#pragma once

#include "Types.h"

#include <QObject>
#include <unordered_map>

class QSocketNotifier;

namespace platform {

bool DeliverOnePosted();
std::size_t PostedCount();

// PostMessageA whose message is dropped at delivery unless
// stillWanted(wParam) holds then: the sockets stand-in posts its
// notifications so, and nothing arrives for a socket closed meanwhile.
bool PostGuarded(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, bool (*stillWanted)(WPARAM));
void DeliverTimer(HWND wnd, std::uintptr_t id);

// Delivers the messages that are queued now (not those they post in turn).
void DeliverPostedBatch();

class Dispatcher : public QObject {
public:
    // Inline, as every posted message asks for it: once made, a load and a
    // test.
    static Dispatcher& instance() { return made_ ? *made_ : make(); }

    // Makes the event loop deliver the queue soon. Costs no allocation: the
    // wake-up is an eventfd write, once until the loop has delivered; none
    // under Qt's own loop, which delivers before it waits (below).
    void wake()
    {
        if (!wakePending_ && !deliverBeforeWait_)
            signal();
    }
    // Runs hook each time the loop is about to wait, after what the turn
    // posted was delivered: the sockets stand-in hands over the bytes it
    // held back there, those of the handlers just run included.
    void setWaitHook(void (*hook)()) { waitHook_ = hook; }
    int startTimer(HWND wnd, std::uintptr_t id, UINT ms);
    void stopTimer(int qtId);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Dispatcher();
    ~Dispatcher() override;
    static Dispatcher& make();
    void signal();
    void onWake();

    static inline Dispatcher* made_ = nullptr;

    struct TimerTarget {
        HWND wnd;
        std::uintptr_t id;
    };
    std::unordered_map<int, TimerTarget> timers_;
    void beforeWait();

    int eventFd_ = -1;
    bool wakePending_ = false;
    // Qt's own loop (QT_NO_GLIB) tells us before it waits, outside any
    // dispatch: what was posted in this turn is delivered there, a batch
    // per turn with no eventfd round. GLib's loop says so from inside its
    // prepare step, where a pump would re-enter it, so it keeps the eventfd.
    bool deliverBeforeWait_ = false;
    void (*waitHook_)() = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform
