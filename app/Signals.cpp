/*
 * Carries termination signals out of the signal handler and into the Qt event loop. OnSignal
 * writes a byte to a pipe, the socket notifier wakes the loop, and Drain empties the pipe and runs
 * the stored callback. Pipe, notifier and callback are shared by the whole process, so installing
 * again first removes the earlier set.
 */
#include "app/Signals.h"

#include "platform/Application.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
std::unique_ptr<QSocketNotifier> notifier;
std::function<void()> handler;
constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSignal(int signo)
{
    // The write may change errno, which the interrupted code might be about to read.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    // Only async-signal-safe work here: one byte into the pipe.
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &b, 1);
    errno = saved;
}

void Drain()
{
    unsigned char buffer[64];
    // Reads until the pipe is empty, which relies on O_NONBLOCK to return instead of waiting.
    // Signals that piled up are consumed together and lead to one call of handler.
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    if (handler)
        CallGuarded(handler);
}

}  // namespace

bool InstallTerminationSignals(std::function<void()> onSignal)
{
    if (pipeFds[0] >= 0)
        RemoveTerminationSignals();
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    handler = std::move(onSignal);
    notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] { Drain(); });
    // The actions are set last, when the pipe and notifier they depend on exist.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : Signals)
        ::sigaction(s, &sa, nullptr);
    return true;
}

void RemoveTerminationSignals()
{
    // The default actions return first, so that a later signal does not write to a closed pipe.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : Signals)
        ::sigaction(s, &sa, nullptr);
    notifier.reset();
    handler = nullptr;
    for (int& fd : pipeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
