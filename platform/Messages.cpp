#include "Messages.h"

#include "Application.h"
#include "Dispatcher.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace {

struct Window {
    TWndMethod proc;
    std::unordered_map<std::uintptr_t, int> timers;  // our id -> Qt timer id
};

struct Posted {
    HWND wnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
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
        slots_[(head_ + count_) & (slots_.size() - 1)] = p;
        ++count_;
    }
    Posted pop_front()
    {
        Posted p = slots_[head_];
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
        return p;
    }

private:
    void grow()
    {
        std::vector<Posted> bigger(slots_.empty() ? 64 : slots_.size() * 2);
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
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    PostedQueue queue;
    HWND nextHandle = 1;
};

State& state()
{
    static State s;
    return s;
}

// A look-up that takes no reference: for callers that do not call the
// window's procedure.
Window* peek(HWND wnd)
{
    auto& w = state().windows;
    auto it = w.find(wnd);
    return it == w.end() ? nullptr : it->second.get();
}

std::shared_ptr<Window> find(HWND wnd)
{
    auto& w = state().windows;
    auto it = w.find(wnd);
    return it == w.end() ? nullptr : it->second;
}

void deliver(HWND wnd, TMessage& m)
{
    // Holding a reference keeps the procedure alive when it deallocates its
    // own window.
    std::shared_ptr<Window> win = find(wnd);
    if (!win)
        return;
    try {
        win->proc(m);
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->HandleException(std::string("Unknown error"));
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
    TMessage m{p.msg, p.wParam, p.lParam, 0};
    deliver(p.wnd, m);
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
    auto win = std::make_shared<Window>();
    win->proc = std::move(proc);
    s.windows.emplace(h, std::move(win));
    return h;
}

void DeallocateHWnd(HWND wnd)
{
    auto& s = state();
    auto it = s.windows.find(wnd);
    if (it == s.windows.end())
        return;
    for (auto& [id, qtId] : it->second->timers)
        platform::Dispatcher::instance().stopTimer(qtId);
    s.windows.erase(it);
    // Queued messages for it are dropped when they come up.
}

bool IsWindowAlive(HWND wnd) { return peek(wnd) != nullptr; }

bool PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!peek(wnd))
        return false;
    auto& q = state().queue;
    q.push_back({wnd, msg, wParam, lParam});
    platform::Dispatcher::instance().wake();
    return true;
}

LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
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
