/*
 * Keeps windows that consist of a handle, a procedure and timers, and brings messages to them.
 * Posted messages wait in the shared queue until DeliverOnePosted takes one off; sent messages and
 * timer ticks skip it. All three paths end in deliver(), which looks the handle up at that moment,
 * so a window may disappear between posting and delivery. The state has no lock: calls must not
 * overlap between threads.
 */
#include "Messages.h"

#include "Application.h"
#include "Dispatcher.h"
#include "IdMap.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

struct Window {
    TWndMethod proc;
    std::unordered_map<std::uintptr_t, int> timers;  // our id -> Qt timer id
    int running = 0;   // procedure calls under way, nested ones included
};

struct Posted {
    HWND wnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool (*stillWanted)(WPARAM);   // null: always delivered
};

// A ring buffer: in steady state posting and delivering allocate nothing.
class PostedQueue {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void push_back(const Posted& p)
    {
        if (count_ == slots_.size())
            grow();
        // The mask stands in for a modulo, as the capacity is 64 doubled some number of times.
        // With 64 slots, head_ 62 and count_ 3, the new entry goes to 65 & 63 = 1.
        slots_[(head_ + count_) & (slots_.size() - 1)] = p;
        ++count_;
    }
    Posted pop_front()
    {
        // Needs a non-empty queue; DeliverOnePosted checks empty() first.
        Posted p = slots_[head_];
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
        return p;
    }

private:
    // Out of line: the common push saves fewer registers.
    [[gnu::noinline]] void grow()
    {
        std::vector<Posted> bigger(slots_.empty() ? 64 : slots_.size() * 2);
        // Copies oldest first, so the order is unwrapped and head_ can restart at 0.
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i] = slots_[(head_ + i) & (slots_.size() - 1)];
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<Posted> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

struct State {
    platform::IdMap<Window> windows;
    // Deallocated while their procedure ran; freed once it has returned.
    std::vector<std::unique_ptr<Window>> retired;
    PostedQueue queue;
    HWND nextHandle = 1;
};

// Constant-initialised: no guard on the many look-ups per message, and it
// outlives every object whose destructor deallocates a window.
constinit State theState;

State& state() { return theState; }

Window* peek(HWND wnd) { return state().windows.find(wnd); }

void deliver(HWND wnd, TMessage& m)
{
    Window* win = peek(wnd);
    if (!win)
        return;
    // The count keeps the procedure alive when it deallocates its own window.
    ++win->running;
    try {
        win->proc(m);
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->HandleException(std::string("Unknown error"));
    }
    // Only the outermost call frees a retired window. If a procedure sends itself a message and
    // the inner call deallocates the window, the count drops from 2 to 1 and the window stays; the
    // outer call brings it to 0 and erases it.
    if (--win->running == 0 && !state().retired.empty()) {
        auto& r = state().retired;
        auto it = std::find_if(r.begin(), r.end(), [win](const auto& p) { return p.get() == win; });
        if (it != r.end())
            r.erase(it);
    }
}

}  // namespace

namespace platform {

bool DeliverOnePosted()
{
    auto& q = state().queue;
    if (q.empty())
        return false;
    Posted p = q.pop_front();
    // The test runs at delivery time, not at posting. A refused message still returns true,
    // because an entry was taken off the queue.
    if (p.stillWanted && !p.stillWanted(p.wParam))
        return true;
    TMessage m{p.msg, p.wParam, p.lParam, 0};
    deliver(p.wnd, m);
    return true;
}

bool PostGuarded(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, bool (*stillWanted)(WPARAM))
{
    if (!peek(wnd))
        return false;
    state().queue.push_back({wnd, msg, wParam, lParam, stillWanted});
    Dispatcher::instance().wake();
    return true;
}

std::size_t PostedCount() { return state().queue.size(); }

void DeliverTimer(HWND wnd, std::uintptr_t id)
{
    TMessage m{WM_TIMER, id, 0, 0};
    deliver(wnd, m);
}

}  // namespace platform

HWND AllocateHWnd(TWndMethod proc)
{
    auto& s = state();
    HWND h = s.nextHandle++;
    auto win = std::make_unique<Window>();
    win->proc = std::move(proc);
    s.windows.insert(h, std::move(win));
    return h;
}

void DeallocateHWnd(HWND wnd)
{
    auto& s = state();
    // Out of the table first: from here on look-ups fail, even while the procedure is still
    // running.
    std::unique_ptr<Window> win = s.windows.take(wnd);
    if (!win)
        return;
    for (auto& [id, qtId] : win->timers)
        platform::Dispatcher::instance().stopTimer(qtId);
    win->timers.clear();
    if (win->running > 0)
        s.retired.push_back(std::move(win));
    // Queued messages for it are dropped when they come up.
}

bool IsWindowAlive(HWND wnd) { return peek(wnd) != nullptr; }

bool PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return platform::PostGuarded(wnd, msg, wParam, lParam, nullptr);
}

LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Result starts at 0, which is what a dead window yields.
    TMessage m{msg, wParam, lParam, 0};
    deliver(wnd, m);
    return m.Result;
}

std::uintptr_t SetTimer(HWND wnd, std::uintptr_t id, UINT elapseMs)
{
    Window* win = peek(wnd);
    if (!win || id == 0)
        return 0;
    auto& d = platform::Dispatcher::instance();
    auto it = win->timers.find(id);
    // emplace below would keep an existing entry, so the old one must go first. If the new timer
    // then fails to start, the id has no timer at all.
    if (it != win->timers.end()) {
        d.stopTimer(it->second);
        win->timers.erase(it);
    }
    int qtId = d.startTimer(wnd, id, elapseMs);
    if (qtId == 0)
        return 0;
    win->timers.emplace(id, qtId);
    return id;
}

bool KillTimer(HWND wnd, std::uintptr_t id)
{
    Window* win = peek(wnd);
    if (!win)
        return false;
    auto it = win->timers.find(id);
    if (it == win->timers.end())
        return false;
    platform::Dispatcher::instance().stopTimer(it->second);
    win->timers.erase(it);
    return true;
}

LRESULT DefWindowProcA(HWND, UINT msg, WPARAM, LPARAM)
{
    return msg == WM_QUERYENDSESSION ? 1 : 0;
}

std::size_t PendingMessageCount() { return state().queue.size(); }
