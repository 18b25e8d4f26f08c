// TOrvelSocket beyond the design: addresses of either family, the lookup of
// both families, and connecting to the addresses of a name one after the
// other as RFC 8305 ("happy eyeballs") has it.
#include "net/orvelsock.h"

#include <cstring>

namespace {

// The IPv4 address an address stands for, if it is one: IPv4 itself, or
// IPv4-mapped IPv6.
bool AsIpv4(const TSockAddress& a, std::uint32_t& out)
{
    if (a.family == AF_INET_WS) {
        out = a.v4.sin_addr;
        return true;
    }
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (a.family == AF_INET6_WS && std::memcmp(a.v6.sin6_addr, mapped, sizeof mapped) == 0) {
        std::memcpy(&out, a.v6.sin6_addr + 12, 4);
        return true;
    }
    return false;
}

}  // namespace

int AddressLength(const TSockAddress& address)
{
    return address.family == AF_INET6_WS ? static_cast<int>(sizeof(TSockAddrIn6))
                                         : static_cast<int>(sizeof(TSockAddrIn));
}

bool SameHost(const TSockAddress& a, const TSockAddress& b)
{
    std::uint32_t a4 = 0, b4 = 0;
    const bool aIs4 = AsIpv4(a, a4), bIs4 = AsIpv4(b, b4);
    if (aIs4 || bIs4)
        return aIs4 && bIs4 && a4 == b4;
    return a.family == AF_INET6_WS && b.family == AF_INET6_WS &&
           std::memcmp(a.v6.sin6_addr, b.v6.sin6_addr, 16) == 0 && a.v6.sin6_scope_id == b.v6.sin6_scope_id;
}

TSockAddress TOrvelSocket::Address() const
{
    TSockAddress a{};
    if (AddressFamily == AF_INET6_WS)
        a.v6 = SockAddr6;
    else
        a.v4 = SockAddr;
    return a;
}

void TOrvelSocket::UseAddress(const TSockAddress& address)
{
    if (address.family == AF_INET6_WS) {
        AddressFamily = AF_INET6_WS;
        SockAddr6 = address.v6;
    } else {
        AddressFamily = AF_INET_WS;
        SockAddr = address.v4;
    }
}

bool TOrvelSocket::AddressFromText(const std::string& text, TSockAddress& address)
{
    address = TSockAddress{};
    if (!Winsock.inet_pton)
        return false;
    if (Winsock.inet_pton(AF_INET6_WS, text.c_str(), address.v6.sin6_addr) == 1) {
        address.v6.sin6_family = AF_INET6_WS;
        return true;
    }
    std::uint32_t v4 = 0;
    if (Winsock.inet_pton(AF_INET_WS, text.c_str(), &v4) == 1) {
        address = TSockAddress{};
        address.v4.sin_family = AF_INET_WS;
        address.v4.sin_addr = v4;
        return true;
    }
    address = TSockAddress{};
    return false;
}

std::string TOrvelSocket::TextOf(const TSockAddress& address)
{
    char text[64];
    const void* bytes = nullptr;
    std::uint32_t v4 = 0;
    if (address.family == AF_INET6_WS) {
        bytes = address.v6.sin6_addr;
    } else {
        v4 = address.v4.sin_addr;
        bytes = &v4;
    }
    if (Winsock.inet_ntop && Winsock.inet_ntop(address.family, bytes, text, sizeof text))
        return text;
    if (address.family != AF_INET6_WS && Winsock.inet_ntoa)
        if (const char* dotted = Winsock.inet_ntoa(v4))
            return dotted;
    return std::string();
}

TSockAddress TOrvelSocket::LocalAddress()
{
    TSockAddress local{};
    local.family = AddressFamily;
    int len = AddressLength(local);
    if (SocketHandle == INVALID_SOCKET || !Bound(reinterpret_cast<const void*>(Winsock.getsockname)) ||
        Winsock.getsockname(SocketHandle, &local.v4, &len) != 0) {
        RecordError();
        local = TSockAddress{};   // no family: no address to bind to
    }
    return local;
}

bool TOrvelSocket::ResolvesEveryFamily() const { return Winsock.WSAAsyncGetAddrInfo != nullptr; }

void TOrvelSocket::ResolveAddresses(const std::string& hostName, int family)
{
    if (!LookupMayStart(hostName, reinterpret_cast<const void*>(Winsock.WSAAsyncGetAddrInfo)))
        return;
    everyFamilyLookup_ = true;
    ResolveTask = Winsock.WSAAsyncGetAddrInfo(WindowHandle, WM_HOSTRESOLVED, HostNameBuffer, family,
                                              addrInfoBuffer_, sizeof addrInfoBuffer_);
    LookupStarted();
}

void TOrvelSocket::ReadAddressList()
{
    // Only the lookup of the message: a design lookup that follows reads
    // its host entry again.
    everyFamilyLookup_ = false;
    ResolvedAddresses.clear();
    if (LastError != 0)
        return;
    const char* at = addrInfoBuffer_;
    while (at) {
        TAddrInfo record;
        std::memcpy(&record, at, sizeof record);
        TSockAddress address{};
        if (record.ai_addr && record.ai_addrlen <= sizeof address) {
            std::memcpy(&address, record.ai_addr, record.ai_addrlen);
            ResolvedAddresses.push_back(address);
        }
        at = reinterpret_cast<const char*>(record.ai_next);
    }
}

// ---- Happy eyeballs -------------------------------------------------------

void TOrvelSocket::ConnectAddresses(const std::vector<TSockAddress>& addresses, WORD port)
{
    EndAttempts();
    if (!Bound(reinterpret_cast<const void*>(Winsock.connect)))
        return;
    toTry_ = addresses;
    for (TSockAddress& a : toTry_) {
        if (a.family == AF_INET6_WS)
            a.v6.sin6_port = Winsock.htons(port);
        else
            a.v4.sin_port = Winsock.htons(port);
    }
    nextToTry_ = 0;
    attemptError_ = WSANO_DATA;   // no address at all
    if (!StartNextAttempt()) {
        toTry_.clear();
        LastError = attemptError_;
        return;
    }
    LastError = 0;
    StartTimeOut(TimeOutConnect);
}

bool TOrvelSocket::StartNextAttempt()
{
    while (nextToTry_ < toTry_.size()) {
        const TSockAddress address = toTry_[nextToTry_++];
        const SOCKET s = Winsock.socket(address.family, SOCK_STREAM_WS, 0);
        if (s == INVALID_SOCKET) {
            // This host may have no IPv6 (or no IPv4) at all.
            RecordError();
            attemptError_ = LastError;
            continue;
        }
        Winsock.WSAAsyncSelect(s, WindowHandle, WM_SOCKETEVENT, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        if (Winsock.connect(s, &address.v4, AddressLength(address)) == SOCKET_ERROR) {
            RecordError();
            if (LastError != WSAEWOULDBLOCK) {
                attemptError_ = LastError;
                Winsock.closesocket(s);
                continue;
            }
        }
        LastError = 0;
        attempts_.push_back({s, address});
        if (nextToTry_ < toTry_.size())
            SetTimer(WindowHandle, kStaggerTimer, static_cast<UINT>(ConnectStaggerMs));
        else
            KillTimer(WindowHandle, kStaggerTimer);
        return true;
    }
    KillTimer(WindowHandle, kStaggerTimer);
    return false;
}

void TOrvelSocket::StaggerTick()
{
    KillTimer(WindowHandle, kStaggerTimer);
    if (attempts_.empty())
        return;
    // Nothing more could start: the attempts under way go on alone.
    StartNextAttempt();
}

bool TOrvelSocket::AttemptEvent(const TMessage& message)
{
    const SOCKET s = static_cast<SOCKET>(message.WParam);
    std::size_t i = 0;
    while (i < attempts_.size() && attempts_[i].socket != s)
        ++i;
    if (i == attempts_.size())
        return false;
    // Until it has connected an attempt reports nothing else.
    if (LoWord(message.LParam) != FD_CONNECT)
        return true;
    const TConnectAttempt attempt = attempts_[i];
    attempts_.erase(attempts_.begin() + static_cast<std::ptrdiff_t>(i));
    const WORD error = HiWord(message.LParam);
    if (error != 0) {
        attemptError_ = error;
        Winsock.closesocket(attempt.socket);
        // The next address need not wait for the stagger.
        if (StartNextAttempt() || !attempts_.empty())
            return true;
        StopTimer();
        toTry_.clear();
        SocketHandle = INVALID_SOCKET;
        Connected = false;
        LastError = attemptError_;
        Fire(OnConnect);
        return true;
    }
    // The first connection wins.
    EndAttempts();
    StopTimer();
    SocketHandle = attempt.socket;
    UseAddress(attempt.address);
    Connected = true;
    LastError = 0;
    Fire(OnConnect);
    return true;
}

void TOrvelSocket::EndAttempts()
{
    if (!attempts_.empty() || !toTry_.empty())
        KillTimer(WindowHandle, kStaggerTimer);
    for (const TConnectAttempt& a : attempts_)
        if (Winsock.closesocket)
            Winsock.closesocket(a.socket);
    attempts_.clear();
    toTry_.clear();
    nextToTry_ = 0;
}
