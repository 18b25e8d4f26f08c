// Bounded waiting on the message loop for tests.
#pragma once

#include <functional>

// Pumps messages until pred() holds or timeoutMs passes; returns pred().
// Sleeps in the event loop's own poll, never in a busy loop.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// Pumps for a while (to check that nothing more arrives).
void PumpFor(int ms);
