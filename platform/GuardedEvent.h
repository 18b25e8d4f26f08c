// TGuardedEvent: an event handler that its owner fires in place, without
// copying it, and that stays safe when the handler gives the event a new
// value (or none) while it runs.
//
// A copy of the handler before every call does the same, but costs two calls
// into std::function's manager per notification, and the sockets fire one
// per 2048-byte data chunk. A small handler lives inside the std::function
// object, so the running one must not be overwritten: a value given while a
// call is under way goes to a slot of its own, and the event reads as it at
// once; when the outermost call has returned it moves into place.
//
// The owner must outlive a call of its event, as a socket is never deleted
// inside its own notification. Fire still tells when the event went during
// the call, so the caller touches nothing of the owner then.
//
// Otherwise it is used as a TNotifyEvent: assigned, tested, copied, called.
// Only Fire gives the protection.
#pragma once

#include "Types.h"

#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class TGuardedEvent {
public:
    TGuardedEvent() = default;
    TGuardedEvent(const TGuardedEvent& other) : fn_(*other.at_) {}
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, TGuardedEvent> && std::constructible_from<TNotifyEvent, F>)
    TGuardedEvent(F&& f) : fn_(std::forward<F>(f))
    {
    }
    ~TGuardedEvent()
    {
        for (Call* c = call_; c; c = c->outer)
            c->gone = true;
    }

    TGuardedEvent& operator=(const TGuardedEvent& other)
    {
        if (this != &other)
            set(TNotifyEvent(*other.at_));
        return *this;
    }
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, TGuardedEvent> && std::constructible_from<TNotifyEvent, F>)
    TGuardedEvent& operator=(F&& f)
    {
        set(TNotifyEvent(std::forward<F>(f)));
        return *this;
    }

    explicit operator bool() const { return static_cast<bool>(*at_); }
    operator const TNotifyEvent&() const { return *at_; }
    friend bool operator==(const TGuardedEvent& e, std::nullptr_t) { return !e; }
    // A direct call, unguarded, as of a TNotifyEvent.
    void operator()(TObject* sender) const { (*at_)(sender); }

    // Calls the handler, if any, with `sender`. False when the event was
    // destroyed meanwhile (its owner with it): the caller must not touch
    // the owner then.
    bool Fire(TObject* sender)
    {
        const TNotifyEvent& handler = *at_;
        if (!handler)
            return true;
        Call c{call_, false};
        call_ = &c;
        Leave leave{*this, c};
        handler(sender);
        return !c.gone;
    }

private:
    struct Call {
        Call* outer;
        bool gone;
    };
    // Ends a call, also when the handler throws.
    struct Leave {
        TGuardedEvent& event;
        Call& call;
        ~Leave()
        {
            if (call.gone)
                return;
            event.call_ = call.outer;
            if (!call.outer && event.at_ != &event.fn_)
                event.settle();
        }
    };

    void set(TNotifyEvent&& next)
    {
        if (!call_) {
            fn_ = std::move(next);
            return;
        }
        // Every running handler stays where it is until the calls end.
        given_.push_back(std::make_unique<TNotifyEvent>(std::move(next)));
        at_ = given_.back().get();
    }
    // Out of line and cold: the common call saves fewer registers.
    [[gnu::noinline, gnu::cold]] void settle()
    {
        fn_ = std::move(*at_);
        at_ = &fn_;
        given_.clear();
    }

    TNotifyEvent fn_;
    TNotifyEvent* at_ = &fn_;   // the value: fn_, or the newest given during a call
    Call* call_ = nullptr;      // the innermost call under way
    std::vector<std::unique_ptr<TNotifyEvent>> given_;   // values given during the calls
};
