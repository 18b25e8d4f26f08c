// TGuardedEvent: a handler fired in place keeps running safely when it gives
// its own event a new value or none, nested calls see the newest value, a
// throw ends the call cleanly, and Fire tells when the event went meanwhile.
// The large captures live on the heap, so under ASan a handler destroyed
// while it runs shows as a use after free; the small ones live inside the
// event, so an overwritten handler shows as a wrong captured value.
#include "platform/GuardedEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Owner : TObject {
    TGuardedEvent OnEvent;
};

TEST(GuardedEvent, HandlerThatReplacesItselfRunsToItsEndWithItsOwnCaptures)
{
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "closure on the heap" : "closure inside the event");
        Owner o;
        std::vector<std::string> seen;
        const std::string text(large ? 200 : 0, 'x');
        int tag = 1;
        auto second = [&seen](TObject*) { seen.push_back("second"); };
        if (large) {
            o.OnEvent = [&o, &seen, text, second](TObject*) {
                o.OnEvent = second;
                seen.push_back("first " + std::to_string(text.size()));
            };
        } else {
            o.OnEvent = [&o, &seen, &tag, second](TObject*) {
                o.OnEvent = second;
                seen.push_back("first " + std::to_string(tag));
            };
        }
        EXPECT_TRUE(o.OnEvent.Fire(&o));
        EXPECT_TRUE(o.OnEvent.Fire(&o));
        EXPECT_TRUE(o.OnEvent.Fire(&o));
        const std::string first = large ? "first 200" : "first 1";
        EXPECT_EQ(seen, (std::vector<std::string>{first, "second", "second"}));
    }
}

TEST(GuardedEvent, HandlerThatClearsItselfEndsEmptyAndIsNotRestored)
{
    Owner o;
    int calls = 0;
    bool emptyInside = false;
    const std::string text(200, 'y');
    o.OnEvent = [&o, &calls, &emptyInside, text](TObject*) {
        o.OnEvent = nullptr;
        emptyInside = !o.OnEvent;
        calls += static_cast<int>(text.size());
    };
    EXPECT_TRUE(o.OnEvent.Fire(&o));
    EXPECT_TRUE(emptyInside);
    EXPECT_FALSE(o.OnEvent);
    EXPECT_TRUE(o.OnEvent == nullptr);
    EXPECT_TRUE(o.OnEvent.Fire(&o));   // nothing to call
    EXPECT_EQ(calls, 200);
}

TEST(GuardedEvent, DuringItsCallTheEventReadsAsTheRunningHandlerOrTheNewestValue)
{
    Owner o;
    std::vector<std::string> seen;
    int depth = 0;
    o.OnEvent = [&](TObject*) {
        ++depth;
        seen.push_back("outer " + std::to_string(depth));
        if (depth == 1) {
            // The running handler, called again through the event and a copy.
            EXPECT_TRUE(o.OnEvent.Fire(&o));
            const TNotifyEvent copy = static_cast<const TNotifyEvent&>(o.OnEvent);
            copy(&o);
            // Two new values in turn: the newest is what a nested call gets.
            o.OnEvent = [&](TObject*) { seen.push_back("lost"); };
            o.OnEvent = [&](TObject*) { seen.push_back("newest"); };
            EXPECT_TRUE(o.OnEvent.Fire(&o));
            seen.push_back("outer end " + std::to_string(depth));
        }
    };
    EXPECT_TRUE(o.OnEvent.Fire(&o));
    EXPECT_TRUE(o.OnEvent.Fire(&o));
    EXPECT_EQ(seen, (std::vector<std::string>{"outer 1", "outer 2", "outer 3", "newest", "outer end 3", "newest"}));
}

TEST(GuardedEvent, AThrowEndsTheCallAndKeepsTheEventUsable)
{
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced, then thrown" : "thrown");
        Owner o;
        int after = 0;
        o.OnEvent = [&o, &after, replace](TObject*) {
            if (replace)
                o.OnEvent = [&after](TObject*) { ++after; };
            throw std::runtime_error("out");
        };
        EXPECT_THROW(o.OnEvent.Fire(&o), std::runtime_error);
        if (replace) {
            EXPECT_TRUE(o.OnEvent.Fire(&o));
            EXPECT_EQ(after, 1);
        } else {
            EXPECT_THROW(o.OnEvent.Fire(&o), std::runtime_error);
        }
        // No call is left open: a value given now takes effect plainly.
        o.OnEvent = [&after](TObject*) { after += 10; };
        EXPECT_TRUE(o.OnEvent.Fire(&o));
        EXPECT_EQ(after, replace ? 11 : 10);
    }
}

TEST(GuardedEvent, FireTellsWhenTheOwnerWentDuringTheCall)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "gone in a nested call" : "gone in the call");
        auto o = std::make_unique<Owner>();
        std::unique_ptr<Owner>* holder = &o;
        bool innerResult = true;
        int depth = 0;
        // The closure lives in the owner: after the owner goes, only locals.
        o->OnEvent = [holder, &innerResult, &depth, nested](TObject*) {
            std::unique_ptr<Owner>* const h = holder;
            bool* const result = &innerResult;
            if (nested && depth++ == 0) {
                *result = (*h)->OnEvent.Fire(h->get());
                return;
            }
            h->reset();
        };
        Owner* raw = o.get();
        EXPECT_FALSE(raw->OnEvent.Fire(raw));
        EXPECT_EQ(o, nullptr);
        if (nested) {
            EXPECT_FALSE(innerResult);
        }
    }
}

TEST(GuardedEvent, CopiesAndAssignmentsCarryTheValue)
{
    Owner a;
    int calls = 0;
    a.OnEvent = [&calls](TObject*) { ++calls; };
    TGuardedEvent copy = a.OnEvent;
    TNotifyEvent plain = static_cast<const TNotifyEvent&>(a.OnEvent);
    Owner b;
    b.OnEvent = a.OnEvent;
    b.OnEvent = b.OnEvent;   // self-assignment keeps it
    copy(&a);
    plain(&a);
    EXPECT_TRUE(b.OnEvent.Fire(&b));
    EXPECT_EQ(calls, 3);
    b.OnEvent = plain;
    EXPECT_TRUE(b.OnEvent.Fire(&b));
    EXPECT_EQ(calls, 4);
}

}  // namespace
