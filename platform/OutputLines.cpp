#include "platform/OutputLines.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr int kFlushMs = 100;

struct Held {
    bool decided = false;
    bool terminal = true;
    std::string text;
    std::unique_ptr<QTimer> timer;
};

Held& held()
{
    static Held h;
    return h;
}

void Decide(Held& h)
{
    if (h.decided)
        return;
    h.decided = true;
    h.terminal = ::isatty(STDOUT_FILENO) == 1;
    if (!h.terminal)
        std::atexit(FlushOutputLines);
}

}   // namespace

void WriteOutputLine(const std::string& text)
{
    Held& h = held();
    Decide(h);
    if (h.terminal) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return;
    }
    h.text += text;
    h.text += '\n';
    if (h.text.size() >= kBlockBytes) {
        FlushOutputLines();
        return;
    }
    // The time bound needs the loop; without one each line goes.
    if (!QCoreApplication::instance()) {
        FlushOutputLines();
        return;
    }
    if (!h.timer) {
        h.timer = std::make_unique<QTimer>();
        h.timer->setSingleShot(true);
        h.timer->setInterval(kFlushMs);
        QObject::connect(h.timer.get(), &QTimer::timeout, [] { FlushOutputLines(); });
    }
    if (!h.timer->isActive())
        h.timer->start();
}

void FlushOutputLines()
{
    Held& h = held();
    if (!h.text.empty()) {
        std::fwrite(h.text.data(), 1, h.text.size(), stdout);
        h.text.clear();
    }
    std::fflush(stdout);
    if (h.timer && h.timer->isActive() && QCoreApplication::instance())
        h.timer->stop();
}
