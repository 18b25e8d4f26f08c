/*
 * Gives the socket tests a plain kernel-level peer for TOrvelSocket and a log of its events. A
 * test connects a PosixListener or ConnectPosix descriptor with the socket, pumps the message
 * loop, and compares the recorded lines or the bytes read. Descriptors returned by Accept and
 * ConnectPosix belong to the caller, who closes them.
 */
#include "tests/net/NetTestSupport.h"

#include "tests/support/Pump.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace nettest {

namespace {

// Binding with port 0 lets the system choose, and getsockname then reads the number back into
// port.
int BoundSocket(WORD& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

PosixListener::PosixListener()
{
    fd = BoundSocket(port);
    ::listen(fd, 16);
}

PosixListener::~PosixListener() { ::close(fd); }

int PosixListener::Accept(int timeoutMs)
{
    if (!WaitReadable(fd, timeoutMs))
        return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectPosix(WORD port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// timeoutMs limits each wait for more data, not the whole call. At the end of the stream the
// descriptor turns readable, recv returns 0 and the loop stops with what it has.
std::string ReadAvailable(int fd, std::size_t atLeast, int timeoutMs)
{
    std::string got;
    char buf[65536];
    // The loop runs while the peer waits: the stand-in hands collected
    // sends to the kernel when the loop has nothing else to do.
    while (got.size() < atLeast && PumpUntil([fd] { return WaitReadable(fd, 0); }, timeoutMs)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void ResetClose(int fd)
{
    // Lingering switched on with a time of 0 makes close drop unsent data and send RST instead of
    // FIN.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

int OpenDescriptorCount()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n - 1;   // the directory stream itself
}

void Recorder::Attach(TOrvelSocket& s)
{
    // The handlers keep pointers to this recorder and to s, so neither may move or go away while
    // events can still come.
    TOrvelSocket* p = &s;
    auto line = [this, p](const char* what) {
        lines.push_back(std::string(what) + " " + std::to_string(p->LastError));
    };
    s.OnConnect = [line](TObject*) { line("connect"); };
    s.OnClose = [line](TObject*) { line("close"); };
    s.OnRead = [line](TObject*) { line("read"); };
    s.OnWrite = [line](TObject*) { line("write"); };
    s.OnAccept = [line](TObject*) { line("accept"); };
    s.OnTimeOut = [line](TObject*) { line("timeout"); };
    s.OnResolved = [line](TObject*) { line("resolved"); };
}

std::size_t Recorder::Count(const std::string& line) const
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

void AimAtLoopback(TOrvelSocket& s, WORD port)
{
    s.SetServer("127.0.0.1");
    s.SetAddressText(s.AddressText);
    s.SetAddressPort(port);
}

}  // namespace nettest
