// Hidden message windows, the one posted-message queue, and window timers.
//
// All windows share one FIFO queue. PostMessageA appends; the Qt event loop
// (or TApplication::ProcessMessages) delivers in posting order. A message whose
// window has been deallocated is dropped, and posting to such a window fails.
// Window handles are never reused, so a stale handle can never reach a new
// window.
#pragma once

#include "Types.h"

using TWndMethod = std::function<void(TMessage&)>;

HWND AllocateHWnd(TWndMethod proc);
void DeallocateHWnd(HWND wnd);        // also ends the window's timers
bool IsWindowAlive(HWND wnd);

bool PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Calls the window procedure at once, outside the queue.
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A timer on a window delivers WM_TIMER with the timer id as WParam every
// `elapseMs` milliseconds. Setting an id that already runs restarts it.
// Returns the id, or 0 on failure (dead window, id 0).
std::uintptr_t SetTimer(HWND wnd, std::uintptr_t id, UINT elapseMs);
bool KillTimer(HWND wnd, std::uintptr_t id);

// 1 for WM_QUERYENDSESSION (the session may end), 0 for everything else.
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Number of messages waiting in the queue (for tests and diagnostics).
std::size_t PendingMessageCount();
