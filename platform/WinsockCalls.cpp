// The stand-in's socket calls: thin wrappers over POSIX sockets that speak
// Winsock's error codes and keep the asynchronous selection informed.
#include "WinsockEntries.h"
#include "WinsockErrors.h"
#include "WinsockHeldSends.h"
#include "WinsockSelect.h"
#include "WinsockSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace platform::ws {

namespace {

// The option levels, ioctl commands and flag bits below are the numbers callers pass in. They
// differ from the system's own in places, so they go through mapOption, mapFlags or ws_ioctlsocket
// and are not handed to the system as they come.
constexpr int kSolSocket = 0xFFFF;
constexpr int kIpProtoTcp = 6;
// Where long has 32 bits this literal does not fit a signed long, so the cast gives it the same
// type as the cmd argument it is compared with.
constexpr long kFionbio = static_cast<long>(0x8004667EL);
constexpr long kFionread = 0x4004667FL;
constexpr long kSiocatmark = 0x40047307L;
constexpr int kFlagOob = 1, kFlagPeek = 2, kFlagDontRoute = 4;

// The system's form of a Winsock address of either family.
struct PosixAddress {
    // Large and aligned enough for either family. The length set by toPosix, not the size of this
    // storage, is what the system calls receive.
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Checks an address argument (a TSockAddrIn, or a TSockAddrIn6 told by its
// family and length); records the code and returns false if bad.
bool toPosix(const TSockAddrIn* a, int len, PosixAddress& out)
{
    // The IPv4 size is the least that either family needs, so it is checked before the family
    // field is read. The larger IPv6 size can be required only once the family is known.
    if (!a || len < static_cast<int>(sizeof(TSockAddrIn))) {
        SetError(WSAEFAULT);
        return false;
    }
    std::uint16_t family;
    // The pointer is typed as the IPv4 record but may point to an IPv6 one, so the fields are
    // copied out by memcpy and not read through the pointer.
    std::memcpy(&family, a, sizeof family);
    if (family == AF_INET_WS) {
        TSockAddrIn w;
        std::memcpy(&w, a, sizeof w);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        // Port and address are in network byte order in both records, so they are copied without
        // swapping.
        s.sin_port = w.sin_port;
        s.sin_addr.s_addr = w.sin_addr;
        std::memcpy(&out.storage, &s, sizeof s);
        out.length = sizeof s;
        return true;
    }
    if (family != AF_INET6_WS) {
        SetError(WSAEAFNOSUPPORT);
        return false;
    }
    if (len < static_cast<int>(sizeof(TSockAddrIn6))) {
        SetError(WSAEFAULT);
        return false;
    }
    TSockAddrIn6 w;
    std::memcpy(&w, a, sizeof w);
    sockaddr_in6 s{};
    s.sin6_family = AF_INET6;
    s.sin6_port = w.sin6_port;
    s.sin6_flowinfo = w.sin6_flowinfo;
    std::memcpy(&s.sin6_addr, w.sin6_addr, 16);
    s.sin6_scope_id = w.sin6_scope_id;
    std::memcpy(&out.storage, &s, sizeof s);
    out.length = sizeof s;
    return true;
}

// The record an address of this system family needs.
int recordSize(int family)
{
    // Any family other than AF_INET6 gets the IPv4 size, the same split that fromPosix makes.
    return family == AF_INET6 ? static_cast<int>(sizeof(TSockAddrIn6)) : static_cast<int>(sizeof(TSockAddrIn));
}

// Writes the caller's record and its size without checking the room in the buffer, so outAddrOk
// must have passed for the same family first. A null a or len means no address is wanted, and
// nothing is written.
void fromPosix(const sockaddr_storage& s, TSockAddrIn* a, int* len)
{
    if (!a || !len)
        return;
    if (s.ss_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &s, sizeof sin6);
        TSockAddrIn6 w{};
        w.sin6_family = AF_INET6_WS;
        w.sin6_port = sin6.sin6_port;
        w.sin6_flowinfo = sin6.sin6_flowinfo;
        std::memcpy(w.sin6_addr, &sin6.sin6_addr, 16);
        w.sin6_scope_id = sin6.sin6_scope_id;
        std::memcpy(a, &w, sizeof w);
        *len = sizeof w;
        return;
    }
    sockaddr_in sin;
    std::memcpy(&sin, &s, sizeof sin);
    TSockAddrIn w{};
    w.sin_family = AF_INET_WS;
    w.sin_port = sin.sin_port;
    w.sin_addr = sin.sin_addr.s_addr;
    std::memcpy(a, &w, sizeof w);
    *len = sizeof w;
}

// An output address buffer, when given, holds this socket's family's record.
bool outAddrOk(const TSockAddrIn* a, const int* len, int family = AF_INET)
{
    // A null buffer passes, as the address is optional for accept and recvfrom. A call that must
    // have one tests for null itself, as socketAddressOf does.
    if (a && (!len || *len < recordSize(family))) {
        SetError(WSAEFAULT);
        return false;
    }
    return true;
}

// Winsock flag bits that have a POSIX twin; others are refused.
bool mapFlags(int flags, int allowed, int& posix)
{
    // Example: ws_send allows 1 | 4 = 5. A peek flag of 2 gives 2 & ~5 = 2, which is not zero, so
    // the call is refused before any data moves.
    if (flags & ~allowed) {
        SetError(WSAEOPNOTSUPP);
        return false;
    }
    posix = MSG_NOSIGNAL;   // a send never raises SIGPIPE
    if (flags & kFlagOob)
        posix |= MSG_OOB;
    if (flags & kFlagPeek)
        posix |= MSG_PEEK;
    if (flags & kFlagDontRoute)
        posix |= MSG_DONTROUTE;
    return true;
}

// The flags and buffer of a send or receive; false with the error recorded.
// Inline, with the plain case first: every data chunk passes here.
[[gnu::always_inline]] inline bool transferArgs(const char* buf, int len, int flags, int allowed, int& posix)
{
    // A null buffer with length 0 does not match here but passes the slower checks below, so an
    // empty transfer is accepted either way.
    if (flags == 0 && buf && len >= 0) {
        posix = MSG_NOSIGNAL;
        return true;
    }
    if (!mapFlags(flags, allowed, posix))
        return false;
    // Flags have been checked by now, so a call with both a bad flag and a bad buffer reports the
    // flag.
    if (len < 0 || (!buf && len > 0)) {
        SetError(WSAEFAULT);
        return false;
    }
    return true;
}

// Urgent data bypasses the read-ahead: it never sits in the stream. Inline:
// once per data chunk, from recv.
[[gnu::always_inline]] inline ssize_t receive(Socket& p, char* buf, std::size_t len, int posixFlags, int flags)
{
    // Ordinary stream reads must go through the read-ahead, which may hold bytes already taken
    // from the system; reading the descriptor directly would skip past them. Datagram sockets read
    // directly.
    if (p.type == SOCK_STREAM && !(flags & kFlagOob))
        return p.ahead.Recv(p.fd, buf, len, posixFlags);
    return ::recv(p.fd, buf, len, posixFlags);
}

// Errors that tell how a connection attempt ended, as opposed to a call that could not be made.
// ws_connect delivers these as a notification on a selected socket and returns the others
// directly.
bool isConnectOutcome(int e)
{
    return e == ECONNREFUSED || e == ENETUNREACH || e == EHOSTUNREACH || e == ETIMEDOUT ||
           e == ECONNRESET;
}

// Winsock option (level, name) to POSIX; false if unknown.
bool mapOption(int level, int name, int& pl, int& pn)
{
    // pl is set before the name is looked up, and pn stays unset for an unknown name, so both
    // outputs count only when the result is true.
    if (level == kSolSocket) {
        pl = SOL_SOCKET;
        switch (name) {
        case 0x0001: pn = SO_DEBUG; return true;
        case 0x0002: pn = SO_ACCEPTCONN; return true;
        case 0x0004: pn = SO_REUSEADDR; return true;
        case 0x0008: pn = SO_KEEPALIVE; return true;
        case 0x0010: pn = SO_DONTROUTE; return true;
        case 0x0020: pn = SO_BROADCAST; return true;
        case 0x0080: pn = SO_LINGER; return true;
        case 0x0100: pn = SO_OOBINLINE; return true;
        case 0x1001: pn = SO_SNDBUF; return true;
        case 0x1002: pn = SO_RCVBUF; return true;
        case 0x1003: pn = SO_SNDLOWAT; return true;
        case 0x1004: pn = SO_RCVLOWAT; return true;
        case 0x1007: pn = SO_ERROR; return true;
        case 0x1008: pn = SO_TYPE; return true;
        default: return false;
        }
    }
    // TCP_NODELAY is the one option known at this level; other names fall through to false.
    if (level == kIpProtoTcp && name == 1) {
        pl = IPPROTO_TCP;
        pn = TCP_NODELAY;
        return true;
    }
    return false;
}

// The caller's layout of the linger option: two u_short fields where the system's linger has two
// ints. The option calls therefore convert field by field and do not copy the bytes across.
struct WsLinger {
    u_short l_onoff;
    u_short l_linger;
};

}  // namespace

SOCKET ws_socket(int af, int type, int protocol)
{
    if (!CheckStarted())
        return INVALID_SOCKET;
    if (af != AF_INET_WS && af != AF_INET6_WS) {
        SetError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        SetError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // The system's family number is kept in the record, because ws_accept and socketAddressOf size
    // the caller's address buffer by it.
    const int family = af == AF_INET6_WS ? AF_INET6 : AF_INET;
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    SetError(0);
    // The caller gets the id of this record, not the descriptor. Every later call looks the record
    // up by that id.
    Socket& n = AddSocket(fd, type);
    n.family = family;
    return n.id;
}

int ws_closesocket(SOCKET s)
{
    if (!CheckStarted() || !FindSocket(s))
        return SOCKET_ERROR;
    RemoveSocket(s);
    // Cleared after the removal, so that no code left by it is seen after a successful close.
    SetError(0);
    return 0;
}

int ws_bind(SOCKET s, const TSockAddrIn* addr, int addrLen)
{
    // The socket is looked up first and toPosix is skipped if that fails, so a bad socket is
    // reported ahead of a bad address.
    Socket* p = StartedSocket(s);
    PosixAddress sa;
    if (!p || !toPosix(addr, addrLen, sa))
        return SOCKET_ERROR;
    if (::bind(p->fd, sa.get(), sa.length) != 0)
        return FailErrno();
    return 0;
}

int ws_listen(SOCKET s, int backlog)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    if (::listen(p->fd, backlog) != 0)
        return FailErrno();
    // The state changes only once the system has accepted the call, and before Rearm, which is
    // handed the record in its new state.
    p->link = Link::Listening;
    Rearm(*p);
    return 0;
}

SOCKET ws_accept(SOCKET s, TSockAddrIn* addr, int* addrLen)
{
    Socket* l = StartedSocket(s);
    if (!l || !outAddrOk(addr, addrLen, l->family))
        return INVALID_SOCKET;
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    // An accepted descriptor does not inherit non-blocking mode from its listener on Linux, so the
    // mode is asked for here. Setting both flags in the call leaves no moment in which the
    // descriptor exists without them.
    int fd = ::accept4(l->fd, reinterpret_cast<sockaddr*>(&sa), &sl,
                       SOCK_CLOEXEC | (l->nonBlocking ? SOCK_NONBLOCK : 0));
    // Saved at once, as AfterAccept may make calls that change errno.
    int err = errno;
    // accept re-enables FD_ACCEPT even when it fails.
    AfterAccept(*l);
    if (fd < 0) {
        SetError(MapErrno(err));
        return INVALID_SOCKET;
    }
    Socket& n = AddSocket(fd, l->type);
    n.family = l->family;
    // The accepted socket starts with its listener's selection.
    n.nonBlocking = l->nonBlocking;
    n.wnd = l->wnd;
    n.msg = l->msg;
    n.mask = l->mask;
    n.link = Link::Connected;
    n.writeOwed = true;
    // Comes after the selection, the state and writeOwed are filled in, so that arming works from
    // the complete record.
    Rearm(n);
    fromPosix(sa, addr, addrLen);
    SetError(0);
    return n.id;
}

// There are two ways to report. A socket that is non-blocking with a window and a mask learns the
// outcome by notification and sees WSAEWOULDBLOCK here. Any other socket gets the result of the
// system call directly.
int ws_connect(SOCKET s, const TSockAddrIn* addr, int addrLen)
{
    Socket* p = StartedSocket(s);
    PosixAddress sa;
    if (!p || !toPosix(addr, addrLen, sa))
        return SOCKET_ERROR;
    int rc = ::connect(p->fd, sa.get(), sa.length);
    int err = rc == 0 ? 0 : errno;
    if (p->nonBlocking && p->wnd && p->mask) {
        // On a selected socket the outcome always comes as FD_CONNECT, even
        // when the system knew it at once (loopback often does).
        if (rc == 0 || err == EINPROGRESS) {
            if (rc == 0)
                ConnectFinishedNow(*p, 0);
            else
                ConnectStarted(*p);
            return Fail(WSAEWOULDBLOCK);
        }
        // Example: a refused connection known at once is passed to ConnectFinishedNow as the
        // mapped code, while the call itself still returns WSAEWOULDBLOCK. The caller then handles
        // refusal in one place, however early it came.
        if (isConnectOutcome(err)) {
            ConnectFinishedNow(*p, MapErrno(err));
            return Fail(WSAEWOULDBLOCK);
        }
        // The attempt never began, so no notification will follow and the error is returned now.
        return Fail(MapErrno(err));
    }
    if (rc == 0) {
        p->link = Link::Connected;
        p->writeOwed = true;
        return 0;
    }
    // The attempt goes on in the system although this call returns an error, so the state must
    // show it as pending.
    if (err == EINPROGRESS)
        p->link = Link::Connecting;
    return Fail(MapErrno(err));
}

int ws_send(SOCKET s, const char* buf, int len, int flags)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    int pf;
    if (!transferArgs(buf, len, flags, kFlagOob | kFlagDontRoute, pf))
        return SOCKET_ERROR;
    ssize_t n;
    // Collected sends report as ::send does, with a negative count and errno on failure, so both
    // branches share the handling below.
    if (flags == 0 && CollectsSends(*p)) {
        n = CollectedSend(*p, buf, static_cast<std::size_t>(len), pf);
    } else {
        // Urgent or unusual sends are not collected; what is held goes first.
        FlushHeldSends();
        n = ::send(p->fd, buf, static_cast<std::size_t>(len), pf);
    }
    if (n >= 0)
        return static_cast<int>(n);
    // errno is saved before AfterSendBlocked, which could overwrite it before it is mapped.
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK)
        AfterSendBlocked(*p);
    return Fail(MapErrno(err));
}

int ws_recv(SOCKET s, char* buf, int len, int flags)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    int pf;
    if (!transferArgs(buf, len, flags, kFlagOob | kFlagPeek, pf))
        return SOCKET_ERROR;
    // A peer may wait for what we sent before it answers.
    FlushHeldSends();
    // A result of 0 is passed on as it is: on a stream it means that the peer has ended its
    // sending, or that len was 0.
    ssize_t n = receive(*p, buf, static_cast<std::size_t>(len), pf, flags);
    int err = errno;
    // Every recv re-enables the notification; FD_READ comes again while
    // data remains, FD_CLOSE once all of it has been read.
    AfterRecv(*p, (flags & kFlagOob) != 0);
    if (n >= 0)
        return static_cast<int>(n);
    return Fail(MapErrno(err));
}

int ws_recvfrom(SOCKET s, char* buf, int len, int flags, TSockAddrIn* from, int* fromLen)
{
    Socket* p = StartedSocket(s);
    // The sender's buffer is checked before anything is read. A datagram would otherwise be taken
    // from the queue and then lost to an argument error.
    if (!p || !outAddrOk(from, fromLen))
        return SOCKET_ERROR;
    int pf;
    if (!transferArgs(buf, len, flags, kFlagOob | kFlagPeek, pf))
        return SOCKET_ERROR;
    // A peer may wait for what we sent before it answers.
    FlushHeldSends();
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    // A stream socket names no sender, so its data may come from the read-ahead.
    ssize_t n = p->type == SOCK_STREAM
                    ? (sl = 0, receive(*p, buf, static_cast<std::size_t>(len), pf, flags))
                    : ::recvfrom(p->fd, buf, static_cast<std::size_t>(len), pf,
                                 reinterpret_cast<sockaddr*>(&sa), &sl);
    int err = errno;
    AfterRecv(*p, (flags & kFlagOob) != 0);
    if (n < 0)
        return Fail(MapErrno(err));
    // For a stream sl was set to 0, so this test fails and the caller's address and length stay
    // untouched. An IPv4 datagram gives the full sockaddr_in size and its sender is translated.
    if (sl >= sizeof(sockaddr_in) && sa.ss_family == AF_INET)
        fromPosix(sa, from, fromLen);
    return static_cast<int>(n);
}

int ws_sendto(SOCKET s, const char* buf, int len, int flags, const TSockAddrIn* to, int toLen)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    // Without an address this is a plain send, so it takes the whole ws_send path, collecting
    // included.
    if (!to)
        return ws_send(s, buf, len, flags);
    PosixAddress sa;
    if (!toPosix(to, toLen, sa))
        return SOCKET_ERROR;
    int pf;
    if (!transferArgs(buf, len, flags, kFlagOob | kFlagDontRoute, pf))
        return SOCKET_ERROR;
    ssize_t n = ::sendto(p->fd, buf, static_cast<std::size_t>(len), pf, sa.get(), sa.length);
    if (n >= 0)
        return static_cast<int>(n);
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK)
        AfterSendBlocked(*p);
    return Fail(MapErrno(err));
}

namespace {
// getsockname and getpeername differ only in the call they make.
int socketAddressOf(SOCKET s, TSockAddrIn* addr, int* addrLen,
                    int (*query)(int, sockaddr*, socklen_t*))
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    // The buffer is required here, and outAddrOk lets a null one pass, so null is tested
    // separately.
    if (!addr || !outAddrOk(addr, addrLen, p->family))
        return Fail(WSAEFAULT);
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    if (query(p->fd, reinterpret_cast<sockaddr*>(&sa), &sl) != 0)
        return FailErrno();
    fromPosix(sa, addr, addrLen);
    SetError(0);   // callers read the code after success as well
    return 0;
}
}  // namespace

int ws_getsockname(SOCKET s, TSockAddrIn* addr, int* addrLen)
{
    return socketAddressOf(s, addr, addrLen, ::getsockname);
}

// On a socket without a peer the system call fails, and its error is what the caller gets.
int ws_getpeername(SOCKET s, TSockAddrIn* addr, int* addrLen)
{
    return socketAddressOf(s, addr, addrLen, ::getpeername);
}

int ws_getsockopt(SOCKET s, int level, int name, char* value, int* valueLen)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    if (!value || !valueLen)
        return Fail(WSAEFAULT);
    int pl, pn;
    if (!mapOption(level, name, pl, pn))
        return Fail(WSAENOPROTOOPT);
    if (pn == SO_LINGER && pl == SOL_SOCKET) {
        // valueLen goes both ways: the room in the buffer on entry, the bytes written on return.
        if (*valueLen < static_cast<int>(sizeof(WsLinger)))
            return Fail(WSAEFAULT);
        linger l{};
        socklen_t sl = sizeof l;
        if (::getsockopt(p->fd, pl, pn, &l, &sl) != 0)
            return FailErrno();
        // Any non-zero switch becomes 1, and the time is narrowed to the 16 bits of the caller's
        // field.
        WsLinger w{static_cast<u_short>(l.l_onoff != 0), static_cast<u_short>(l.l_linger)};
        std::memcpy(value, &w, sizeof w);
        *valueLen = sizeof w;
        return 0;
    }
    if (*valueLen < static_cast<int>(sizeof(int)))
        return Fail(WSAEFAULT);
    int v = 0;
    socklen_t sl = sizeof v;
    if (::getsockopt(p->fd, pl, pn, &v, &sl) != 0)
        return FailErrno();
    // SO_ERROR yields an errno value, which the caller expects in Winsock's numbering. The level
    // is tested too, because option numbers are unique only within their level. Reading this
    // option also clears the pending error in the system.
    if (pn == SO_ERROR && pl == SOL_SOCKET)
        v = MapErrno(v);
    std::memcpy(value, &v, sizeof v);
    *valueLen = sizeof v;
    return 0;
}

int ws_setsockopt(SOCKET s, int level, int name, const char* value, int valueLen)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    if (!value)
        return Fail(WSAEFAULT);
    int pl, pn;
    if (!mapOption(level, name, pl, pn))
        return Fail(WSAENOPROTOOPT);
    if (pn == SO_LINGER && pl == SOL_SOCKET) {
        if (valueLen < static_cast<int>(sizeof(WsLinger)))
            return Fail(WSAEFAULT);
        WsLinger w;
        std::memcpy(&w, value, sizeof w);
        linger l{w.l_onoff != 0, w.l_linger};
        if (::setsockopt(p->fd, pl, pn, &l, sizeof l) != 0)
            return FailErrno();
        return 0;
    }
    // Options other than linger go to the system as an int. Starting from 0 lets a short value
    // fill it: length 1 with byte 1 gives 1, and lengths 2 and 3 also use just the first byte.
    int v = 0;
    if (valueLen >= static_cast<int>(sizeof(int)))
        std::memcpy(&v, value, sizeof v);
    else if (valueLen >= 1)
        v = static_cast<unsigned char>(value[0]);   // a one-byte BOOL
    else
        return Fail(WSAEFAULT);
    if (::setsockopt(p->fd, pl, pn, &v, sizeof v) != 0)
        return FailErrno();
    return 0;
}

int ws_ioctlsocket(SOCKET s, long cmd, u_long32* arg)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    if (!arg)
        return Fail(WSAEFAULT);
    if (cmd == kFionbio) {
        bool on = *arg != 0;
        // A selected socket stays non-blocking.
        if (!on && p->wnd && p->mask)
            return Fail(WSAEINVAL);
        // The present flags are read first and only the one bit is changed, so other status flags
        // on the descriptor survive.
        int fl = ::fcntl(p->fd, F_GETFL);
        if (fl < 0 || ::fcntl(p->fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) < 0)
            return FailErrno();
        // Updated only after the system agreed, since ws_accept and ws_connect choose their
        // behaviour by this field and it must match the descriptor.
        p->nonBlocking = on;
        return 0;
    }
    if (cmd == kFionread) {
        // The system counts just what it still holds, so bytes already in the read-ahead are
        // added. With 100 waiting in the system and 40 held, the answer is 140.
        int n = 0;
        if (::ioctl(p->fd, FIONREAD, &n) != 0)
            return FailErrno();
        *arg = static_cast<u_long32>(static_cast<std::size_t>(n) + p->ahead.Held());
        return 0;
    }
    if (cmd == kSiocatmark) {
        // sockatmark gives 1 at the urgent mark and 0 elsewhere, and the answer is the reverse: 1
        // is stored as 0, and 0 as 1.
        int mark = ::sockatmark(p->fd);
        if (mark < 0)
            return FailErrno();
        // Winsock answers TRUE when no urgent data waits to be read.
        *arg = mark ? 0u : 1u;
        return 0;
    }
    return Fail(WSAEINVAL);
}

int ws_shutdown(SOCKET s, int how)
{
    Socket* p = StartedSocket(s);
    if (!p)
        return SOCKET_ERROR;
    // how is used as an index into kHow below, so it must be within 0 to 2 before that.
    if (how < 0 || how > 2)
        return Fail(WSAEINVAL);
    static constexpr int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    FlushHeldSends();
    // The end of sending comes after the bytes still held.
    if (how != 0 && p->behind.Held() > 0) {
        // Bytes remain even after the flush, so the whole request is noted for later, for
        // SHUT_RDWR the receiving side as well. The caller sees success although the system has
        // not yet been told.
        p->shutdownOwed = kHow[how];
        return 0;
    }
    if (::shutdown(p->fd, kHow[how]) != 0)
        return FailErrno();
    return 0;
}

// Built on poll: the sets are flattened into one array, polled, then rewritten in place. The first
// argument is ignored, as each set carries its own count.
int ws_select(int, void* readSet, void* writeSet, void* exceptSet, const void* timeout)
{
    if (!CheckStarted())
        return SOCKET_ERROR;
    TFdSet* sets[3] = {static_cast<TFdSet*>(readSet), static_cast<TFdSet*>(writeSet),
                       static_cast<TFdSet*>(exceptSet)};
    // Indexed like sets: 0 is read, 1 is write, 2 is except. Both loops below rely on this order.
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    pollfd fds[3 * 64];
    bool held[3 * 64];   // read-set entries with bytes in the read-ahead
    bool anyHeld = false;
    int nfds = 0;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k])
            continue;
        // This limit keeps the arrays within bounds: three sets of at most 64 make the 192 entries
        // reserved.
        if (sets[k]->fd_count > 64)
            return Fail(WSAEINVAL);
        for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
            Socket* p = FindSocket(sets[k]->fd_array[i]);
            if (!p)
                return SOCKET_ERROR;
            // Bytes in the read-ahead have left the system, so poll would not report them and
            // could wait although data is at hand.
            held[nfds] = k == 0 && p->ahead.Held() > 0;
            anyHeld = anyHeld || held[nfds];
            // Entries follow set order, and a socket in two sets has two entries. With two sockets
            // to read and one to write, indexes 0 and 1 are the reads and 2 is the write.
            fds[nfds++] = {p->fd, events[k], 0};
        }
    }
    if (nfds == 0)
        return Fail(WSAEINVAL);
    // For poll -1 means wait without limit, which is what a missing timeout asks for.
    int ms = -1;
    if (timeout) {
        TTimeVal tv;
        std::memcpy(&tv, timeout, sizeof tv);
        if (tv.tv_sec < 0 || tv.tv_usec < 0)
            return Fail(WSAEINVAL);
        // Computed in 64 bits so that large seconds cannot overflow, then capped to fit an int. 2
        // s and 500000 us give 2500 ms; parts below a millisecond are dropped, so 500 us alone
        // does not wait.
        long long total = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
        ms = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
    }
    if (anyHeld)
        ms = 0;   // a socket is readable already: do not wait
    int rc = ::poll(fds, static_cast<nfds_t>(nfds), ms);
    if (rc < 0)
        return FailErrno();
    // Each set keeps only its members that are ready.
    int ready = 0, at = 0;
    // Must walk the sets exactly as the first loop did, with at advancing for kept and dropped
    // members alike, or results would be matched to the wrong sockets.
    for (int k = 0; k < 3; ++k) {
        if (!sets[k])
            continue;
        unsigned kept = 0;
        for (unsigned i = 0; i < sets[k]->fd_count; ++i, ++at) {
            short hit = fds[at].revents;
            // poll reports POLLERR and POLLHUP unasked. They make a read or write entry ready, so
            // a caller waiting on a broken connection wakes up; the except set answers to urgent
            // data alone.
            bool on = k == 2 ? (hit & POLLPRI) != 0
                             : (hit & (events[k] | POLLERR | POLLHUP)) != 0;
            // kept never runs ahead of i, so compacting in place does not overwrite a member still
            // to be looked at.
            if (on || held[at])
                sets[k]->fd_array[kept++] = sets[k]->fd_array[i];
        }
        sets[k]->fd_count = kept;
        // A socket ready in two sets counts twice, as each set is counted on its own.
        ready += static_cast<int>(kept);
    }
    return ready;
}

u_long32 ws_htonl(u_long32 v) { return htonl(v); }
// On a little-endian machine port 80, 0x0050, becomes 0x5000; on a big-endian one it is unchanged.
u_short ws_htons(u_short v) { return htons(v); }
u_long32 ws_ntohl(u_long32 v) { return ntohl(v); }
u_short ws_ntohs(u_short v) { return ntohs(v); }

u_long32 ws_inet_addr(const char* text)
{
    in_addr a{};
    if (!text || ::inet_aton(text, &a) == 0)
        return 0xFFFFFFFFu;   // INADDR_NONE
    return a.s_addr;
}

char* ws_inet_ntoa(std::uint32_t addr)
{
    // One static buffer, overwritten by the next call, as on Winsock.
    static char text[16];
    unsigned char b[4];
    // The address is in network order, so its bytes in memory are already in the order they are
    // printed, whatever the machine's byte order. The longest text has 15 characters, which fills
    // the buffer with its terminator.
    std::memcpy(b, &addr, 4);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

int ws_inet_pton(int family, const char* text, void* address)
{
    if (!text || !address)
        return Fail(WSAEFAULT);
    // The system's result is passed through: 1 for a valid address, 0 for text that is not one.
    // The 0 case records no error code.
    if (family == AF_INET_WS)
        return ::inet_pton(AF_INET, text, address);
    if (family == AF_INET6_WS)
        return ::inet_pton(AF_INET6, text, address);
    return Fail(WSAEAFNOSUPPORT);
}

const char* ws_inet_ntop(int family, const void* address, char* text, int textLen)
{
    if (!address || !text || textLen <= 0) {
        SetError(WSAEFAULT);
        return nullptr;
    }
    // -1 stands for a family not handled here and is turned into an error before the system is
    // asked.
    const int posix = family == AF_INET_WS ? AF_INET : family == AF_INET6_WS ? AF_INET6 : -1;
    if (posix < 0) {
        SetError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (!::inet_ntop(posix, address, text, static_cast<socklen_t>(textLen))) {
        // ENOSPC means that the text does not fit in textLen, which is reported as a bad buffer.
        // An IPv4 address can need up to 16 bytes with its terminator.
        SetError(errno == ENOSPC ? WSAEFAULT : WSAEINVAL);
        return nullptr;
    }
    return text;
}

}  // namespace platform::ws
