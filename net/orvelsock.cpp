#include "net/orvelsock.h"

#include "net/RateBudget.h"
#include "platform/Application.h"

#include <cstring>
#include <exception>

// Shared by the sockets of the process. It starts zeroed, so an entry that was never loaded is
// null, which is what Bound tests.
TWinsockTable Winsock{};

namespace {

constexpr char kDefaultLibrary[] = "WSOCK32.DLL";
constexpr std::size_t kMaxLibraryName = 255;
constexpr std::size_t kMaxHostName = sizeof(TOrvelSocket::HostNameBuffer) - 1;   // 63
constexpr std::size_t kMaxAddressText = 31;
constexpr std::uintptr_t kTimeOutTimer = 1;

template <typename T>
bool Fetch(HMODULE lib, WORD ordinal, T& slot)
{
    FARPROC p = GetProcAddressOrdinal(lib, ordinal);
    if (!p)
        return false;
    // Nothing checks the cast: the slot's declared type has to match the signature of the export
    // behind that ordinal.
    slot = reinterpret_cast<T>(p);
    return true;
}

// In the table's order; && stops at the first entry that is missing, and
// every slot fetched before it stays written.
bool FetchAll(HMODULE lib)
{
    TWinsockTable& w = Winsock;
    return Fetch(lib, 1, w.accept) && Fetch(lib, 2, w.bind) && Fetch(lib, 3, w.closesocket) &&
           Fetch(lib, 4, w.connect) && Fetch(lib, 5, w.getpeername) &&
           Fetch(lib, 6, w.getsockname) && Fetch(lib, 7, w.getsockopt) &&
           Fetch(lib, 8, w.htonl) && Fetch(lib, 9, w.htons) && Fetch(lib, 10, w.inet_addr) &&
           Fetch(lib, 11, w.inet_ntoa) && Fetch(lib, 12, w.ioctlsocket) &&
           Fetch(lib, 13, w.listen) && Fetch(lib, 14, w.ntohl) && Fetch(lib, 15, w.ntohs) &&
           Fetch(lib, 16, w.recv) && Fetch(lib, 17, w.recvfrom) && Fetch(lib, 18, w.select) &&
           Fetch(lib, 19, w.send) && Fetch(lib, 20, w.sendto) && Fetch(lib, 21, w.setsockopt) &&
           Fetch(lib, 22, w.shutdown) && Fetch(lib, 23, w.socket) &&
           Fetch(lib, 51, w.gethostbyaddr) && Fetch(lib, 52, w.gethostbyname) &&
           Fetch(lib, 53, w.getprotobyname) && Fetch(lib, 54, w.getprotobynumber) &&
           Fetch(lib, 55, w.getservbyname) && Fetch(lib, 56, w.getservbyport) &&
           Fetch(lib, 57, w.gethostname) && Fetch(lib, 101, w.WSAAsyncSelect) &&
           Fetch(lib, 102, w.WSAAsyncGetHostByAddr) &&
           Fetch(lib, 103, w.WSAAsyncGetHostByName) &&
           Fetch(lib, 104, w.WSAAsyncGetProtoByNumber) &&
           Fetch(lib, 105, w.WSAAsyncGetProtoByName) &&
           Fetch(lib, 106, w.WSAAsyncGetServByPort) &&
           Fetch(lib, 107, w.WSAAsyncGetServByName) &&
           Fetch(lib, 108, w.WSACancelAsyncRequest) && Fetch(lib, 109, w.WSASetBlockingHook) &&
           Fetch(lib, 110, w.WSAUnhookBlockingHook) && Fetch(lib, 111, w.WSAGetLastError) &&
           Fetch(lib, 112, w.WSASetLastError) && Fetch(lib, 113, w.WSACancelBlockingCall) &&
           Fetch(lib, 114, w.WSAIsBlocking) && Fetch(lib, 115, w.WSAStartup) &&
           Fetch(lib, 116, w.WSACleanup);
}

std::string FixedText(const char* text, std::size_t size)
{
    // A full array may hold no terminator, so the scan stops at its size as well.
    std::size_t n = 0;
    while (n < size && text[n] != '\0')
        ++n;
    return std::string(text, n);
}

}  // namespace

// ---- Sockets library binding --------------------------------------------

bool TOrvelSocket::LoadWinsock(const std::string& libraryName)
{
    WinsockLoaded = false;
    UINT previousMode = SetErrorMode(0);
    SetErrorMode(SEM_NOOPENFILEERRORBOX);
    char name[kMaxLibraryName + 1];
    if (!libraryName.empty()) {
        std::size_t n = libraryName.size() < kMaxLibraryName ? libraryName.size() : kMaxLibraryName;
        std::memcpy(name, libraryName.data(), n);
        name[n] = '\0';
    } else {
        std::memcpy(name, kDefaultLibrary, sizeof kDefaultLibrary);
    }
    LibHandle = LoadLibraryA(name);
    SetErrorMode(previousMode);
    if (LibHandle < 32)
        return false;
    if (!FetchAll(LibHandle)) {
        // An incomplete library is not kept: nothing would ever release it.
        FreeLibrary(LibHandle);
        return false;
    }
    // Beyond Windows Sockets 1.1, and not needed: without them a name is
    // looked up for IPv4 only, with the design's call.
    if (!Fetch(LibHandle, 200, Winsock.WSAAsyncGetAddrInfo) || !Fetch(LibHandle, 201, Winsock.inet_pton) ||
        !Fetch(LibHandle, 202, Winsock.inet_ntop)) {
        Winsock.WSAAsyncGetAddrInfo = nullptr;
        Winsock.inet_pton = nullptr;
        Winsock.inet_ntop = nullptr;
    }
    WinsockLoaded = true;
    return true;
}

bool TOrvelSocket::StartWinsock()
{
    if (WinsockStarted)
        return true;
    if (!WinsockLoaded)
        LoadWinsock(std::string());
    // Asks for Winsock 1.1. The library counts successful starts per process, so WinsockStarted
    // records that this object owes one WSACleanup.
    if (WinsockLoaded && Winsock.WSAStartup(0x0101, &WSAData) == 0) {
        WinsockStarted = true;
        WinsockDescription = FixedText(WSAData.szDescription, sizeof WSAData.szDescription);
        WinsockStatus = FixedText(WSAData.szSystemStatus, sizeof WSAData.szSystemStatus);
        MaxSockets = static_cast<std::int16_t>(WSAData.iMaxSockets);
    }
    return WinsockStarted;
}

void TOrvelSocket::StopWinsock()
{
    if (!WinsockStarted)
        return;
    // Cleared before the call, so a second StopWinsock returns early and does not give up a start
    // that another object made.
    WinsockStarted = false;
    Winsock.WSACleanup();
}

void TOrvelSocket::UnloadWinsock()
{
    // WSACleanup is code inside the library, so it has to run before the library is freed.
    if (WinsockStarted)
        StopWinsock();
    if (WinsockLoaded) {
        FreeLibrary(LibHandle);
        WinsockLoaded = false;
    }
}

// ---- Construction --------------------------------------------------------

TOrvelSocket::TOrvelSocket(TComponent* owner) : TComponent(owner)
{
    SockAddr.sin_family = AF_INET_WS;
    SockAddr.sin_port = 0;
    SockAddr.sin_addr = 0;
    // The window procedure captures this object, so the window must not outlive it; the destructor
    // removes it. Messages reach the thread that constructed the object, which therefore has to
    // run a message loop.
    WindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    SocketHandle = INVALID_SOCKET;
    Connected = false;
    TimeOutConnect = 0;
    TimeOutArp = 0;
}

TOrvelSocket::~TOrvelSocket()
{
    // A pending lookup would write into this object, and an open socket
    // would leak: close both before the object goes.
    if ((ResolveTask != 0 || SocketHandle != INVALID_SOCKET || !attempts_.empty()) && Winsock.closesocket)
        Close();
    LeaveRateBudget();
    DeallocateHWnd(WindowHandle);
    WindowHandle = 0;
    if (WinsockStarted)
        StopWinsock();
    if (WinsockLoaded)
        UnloadWinsock();
}

// ---- Helpers -------------------------------------------------------------

void TOrvelSocket::RecordError()
{
    LastError = Winsock.WSAGetLastError ? static_cast<WORD>(Winsock.WSAGetLastError())
                                        : static_cast<WORD>(WSANOTINITIALISED);
}

bool TOrvelSocket::Bound(const void* entry)
{
    // Without any load in the process the table is empty; say so instead of
    // calling through nothing.
    if (entry)
        return true;
    LastError = WSANOTINITIALISED;
    return false;
}

void TOrvelSocket::Fire(TGuardedEvent& event)
{
    // Fire keeps the running handler safe when it reassigns its own event,
    // without a copy per notification.
    try {
        // This runs inside the window procedure. An exception must not travel on into the system
        // code that called it, so it ends here and goes to the application's handler.
        event.Fire(this);
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->HandleException(std::string("Unknown error"));
    }
}

void TOrvelSocket::StartTimeOut(std::int32_t seconds)
{
    if (TimerID != 0)
        KillTimer(WindowHandle, TimerID);
    // Zero means no limit: the old timer is gone and none replaces it. Otherwise the timer ticks
    // once a second and TimerTick counts down.
    if (seconds != 0) {
        TimeOutCount = seconds;
        TimerID = SetTimer(WindowHandle, kTimeOutTimer, 1000);
    } else {
        TimerID = 0;
    }
}

void TOrvelSocket::StopTimer()
{
    if (TimerID != 0) {
        KillTimer(WindowHandle, TimerID);
        TimerID = 0;
    }
}

// ---- Window procedure ----------------------------------------------------

void TOrvelSocket::WndProc(TMessage& message)
{
    if (message.Msg == WM_RATEWAKE) {
        RateWake();
        return;
    }
    if (message.Msg > WM_SOCKETEVENT && OnUserMessage) {
        OnUserMessage(message);
        return;
    }
    switch (message.Msg) {
    case WM_QUERYENDSESSION:
        message.Result = 1;
        return;
    case WM_TIMER:
        if (message.WParam == kStaggerTimer)
            StaggerTick();
        else
            TimerTick();
        return;
    case WM_HOSTRESOLVED:
        LookupEnded(message);
        return;
    case WM_SOCKETEVENT:
        SocketEvent(message);
        return;
    default:
        message.Result = DefWindowProcA(WindowHandle, message.Msg, message.WParam, message.LParam);
        return;
    }
}

void TOrvelSocket::TimerTick()
{
    // Wraps instead of overflowing, so a negative time-out simply never ends.
    TimeOutCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(TimeOutCount) - 1u);
    // With a limit of 30 the thirtieth tick gets here. Close comes first: the timer is stopped and
    // the socket gone before the handler runs, so the handler may start a new connection and that
    // one is left alone.
    if (TimeOutCount == 0) {
        Close();
        Fire(OnTimeOut);
    }
}

void TOrvelSocket::LookupEnded(const TMessage& message)
{
    StopTimer();
    LastError = HiWord(message.LParam);
    if (everyFamilyLookup_) {
        ReadAddressList();
    } else if (LastError == 0) {
        THostEnt entry;
        std::memcpy(&entry, HostEntBuffer, sizeof entry);
        char* first = nullptr;
        if (entry.h_addr_list)
            std::memcpy(&first, entry.h_addr_list, sizeof first);
        if (first)
            std::memcpy(&ResolvedAddress, first, sizeof ResolvedAddress);
    }
    ResolveTask = 0;
    HostResolved();
}

void TOrvelSocket::SocketEvent(const TMessage& message)
{
    // An attempt of ConnectAddresses is no socket of ours yet.
    if (!attempts_.empty() && AttemptEvent(message))
        return;
    StopTimer();
    const WORD event = LoWord(message.LParam);
    LastError = HiWord(message.LParam);
    switch (event) {
    case FD_READ:
        Fire(OnRead);
        break;
    case FD_WRITE:
        Fire(OnWrite);
        break;
    case FD_ACCEPT:
        Fire(OnAccept);
        break;
    case FD_CONNECT:
        Connected = true;
        Fire(OnConnect);
        break;
    case FD_CLOSE: {
        const SOCKET closing = SocketHandle;
        Fire(OnClose);
        // A handler that closed and already made a new socket keeps it.
        if (SocketHandle == closing) {
            if (Connected && Winsock.closesocket)
                Winsock.closesocket(SocketHandle);
            Connected = false;
            SocketHandle = INVALID_SOCKET;
            LeaveRateBudget();
        }
        break;
    }
    default:
        break;
    }
}

void TOrvelSocket::HostResolved() { Fire(OnResolved); }

// ---- Operations ----------------------------------------------------------

void TOrvelSocket::SetServer(const std::string& text)
{
    Server = text;
    // The design's road: an IPv4 address, or a name for its IPv4 lookup.
    AddressFamily = AF_INET_WS;
    if (text.empty())
        return;
    if (text[0] >= '0' && text[0] <= '9') {
        AddressText = text;
        HostName.clear();
    } else {
        HostName = text;
        AddressText.clear();
    }
}

void TOrvelSocket::SetAddressText(const std::string& dotted)
{
    AddressFamily = AF_INET_WS;
    if (dotted.size() > kMaxAddressText) {
        // Longer than any address text can be: refused, and the address is
        // the library's "no address" rather than whatever was there before.
        SockAddr.sin_addr = 0xFFFFFFFFu;
        LastError = WSAEFAULT;
        return;
    }
    if (!Bound(reinterpret_cast<const void*>(Winsock.inet_addr)))
        return;
    SockAddr.sin_addr = Winsock.inet_addr(dotted.c_str());
}

void TOrvelSocket::SetAddressPort(WORD port)
{
    if (!Bound(reinterpret_cast<const void*>(Winsock.htons)))
        return;
    SockAddr.sin_port = Winsock.htons(port);
    SockAddr6.sin6_port = SockAddr.sin_port;
}

std::string TOrvelSocket::GetAddressText()
{
    if (AddressFamily == AF_INET6_WS)
        return TextOf(Address());
    if (!Bound(reinterpret_cast<const void*>(Winsock.inet_ntoa)))
        return std::string();
    const char* text = Winsock.inet_ntoa(SockAddr.sin_addr);
    return text ? std::string(text) : std::string();
}

void TOrvelSocket::UseResolvedAddress()
{
    AddressFamily = AF_INET_WS;
    SockAddr.sin_addr = ResolvedAddress;
}

void TOrvelSocket::CreateSocket()
{
    if (SocketHandle != INVALID_SOCKET)
        return;
    if (!Bound(reinterpret_cast<const void*>(Winsock.socket)))
        return;
    SocketHandle = Winsock.socket(AddressFamily, SOCK_STREAM_WS, 0);
    if (SocketHandle == INVALID_SOCKET)
        RecordError();
    else
        LastError = 0;
}

bool TOrvelSocket::LookupMayStart(const std::string& hostName, const void* entry)
{
    if (ResolveTask != 0)
        return false;
    if (hostName.size() > kMaxHostName) {
        LastError = WSAEFAULT;   // does not fit the name buffer
        return false;
    }
    if (!Bound(entry))
        return false;
    std::memcpy(HostNameBuffer, hostName.c_str(), hostName.size() + 1);
    ResolvedAddresses.clear();
    return true;
}

void TOrvelSocket::LookupStarted()
{
    if (ResolveTask == 0)
        RecordError();
    else
        LastError = 0;
    if (LastError == 0)
        StartTimeOut(TimeOutArp);
}

void TOrvelSocket::ResolveHost(const std::string& hostName)
{
    if (!LookupMayStart(hostName, reinterpret_cast<const void*>(Winsock.WSAAsyncGetHostByName)))
        return;
    everyFamilyLookup_ = false;
    ResolveTask = Winsock.WSAAsyncGetHostByName(WindowHandle, WM_HOSTRESOLVED, HostNameBuffer,
                                                HostEntBuffer, sizeof HostEntBuffer);
    LookupStarted();
}

void TOrvelSocket::Connect()
{
    if (!Bound(reinterpret_cast<const void*>(Winsock.connect)))
        return;
    Winsock.WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKETEVENT,
                           FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    const TSockAddress address = Address();
    if (Winsock.connect(SocketHandle, &address.v4, AddressLength(address)) == SOCKET_ERROR) {
        RecordError();
        if (LastError == WSAEWOULDBLOCK)
            LastError = 0;
    }
    if (LastError == 0)
        StartTimeOut(TimeOutConnect);
}

void TOrvelSocket::Listen()
{
    if (!Bound(reinterpret_cast<const void*>(Winsock.listen)))
        return;
    const TSockAddress address = Address();
    if (Winsock.bind(SocketHandle, &address.v4, AddressLength(address)) == SOCKET_ERROR) {
        RecordError();
        return;
    }
    Winsock.WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKETEVENT, FD_ACCEPT);
    if (Winsock.listen(SocketHandle, 2) == SOCKET_ERROR)
        RecordError();
}

void TOrvelSocket::Accept(TOrvelSocket& listener)
{
    if (!Bound(reinterpret_cast<const void*>(Winsock.accept)))
        return;
    TSockAddress peer{};
    peer.family = listener.AddressFamily;
    int len = AddressLength(peer);
    SocketHandle = Winsock.accept(listener.SocketHandle, &peer.v4, &len);
    if (SocketHandle == INVALID_SOCKET) {
        RecordError();
        return;
    }
    UseAddress(peer);
    LastError = 0;
    Connected = true;
    Winsock.WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKETEVENT,
                           FD_READ | FD_WRITE | FD_CLOSE);
}

std::int32_t TOrvelSocket::Transferred(int result)
{
    // A positive count is passed on with LastError 0. "Would block" gives 0 with LastError 0: try
    // again at the next event. Another error gives 0 with its code. A result of 0, which for recv
    // is the peer's orderly end, leaves LastError as it was.
    if (result > 0) {
        LastError = 0;
        return result;
    }
    if (result == SOCKET_ERROR) {
        RecordError();
        if (LastError == WSAEWOULDBLOCK)
            LastError = 0;
    }
    return 0;
}

std::int32_t TOrvelSocket::Send(const void* buffer, std::int32_t count)
{
    if (!Bound(reinterpret_cast<const void*>(Winsock.send)))
        return 0;
    const bool capped = rateLimited_ && TRateBudget::Process().Capped();
    if (capped && count > 0 && (count = RateAllowance(count, rateWaitWrite_)) == 0)
        return 0;
    const std::int32_t sent = Transferred(Winsock.send(SocketHandle, static_cast<const char*>(buffer), count, 0));
    if (capped)
        TRateBudget::Process().Spend(sent);
    return sent;
}

std::int32_t TOrvelSocket::SendOutOfBand(const void* buffer, std::int32_t count)
{
    if (!Bound(reinterpret_cast<const void*>(Winsock.send)))
        return 0;
    return Transferred(
        Winsock.send(SocketHandle, static_cast<const char*>(buffer), count, MSG_OOB_WS));
}

std::int32_t TOrvelSocket::Receive(void* buffer, std::int32_t size)
{
    if (!Bound(reinterpret_cast<const void*>(Winsock.recv)))
        return 0;
    // Not read while the budget is spent: no recv, so no FD_READ (nor
    // FD_CLOSE) until the wake-up lets the reader in again.
    const bool capped = rateLimited_ && TRateBudget::Process().Capped();
    if (capped && size > 0 && (size = RateAllowance(size, rateWaitRead_)) == 0)
        return 0;
    const std::int32_t got = Transferred(Winsock.recv(SocketHandle, static_cast<char*>(buffer), size, 0));
    if (capped)
        TRateBudget::Process().Spend(got);
    return got;
}

std::int32_t TOrvelSocket::RateAllowance(std::int32_t wanted, bool& waitFlag)
{
    TRateBudget& budget = TRateBudget::Process();
    const std::int32_t allowed = budget.Allowance(wanted);
    if (allowed > 0 || wanted <= 0 || SocketHandle == INVALID_SOCKET)
        return allowed > 0 ? allowed : wanted;
    LastError = 0;
    waitFlag = true;
    rateHeldSeen_ = true;
    budget.Wait(WindowHandle, wanted);
    return 0;
}

void TOrvelSocket::RateWake()
{
    const bool read = rateWaitRead_;
    const bool write = rateWaitWrite_;
    rateWaitRead_ = false;
    rateWaitWrite_ = false;
    if (read && SocketHandle != INVALID_SOCKET)
        Fire(OnRead);
    if (write && SocketHandle != INVALID_SOCKET)
        Fire(OnWrite);
}

void TOrvelSocket::LeaveRateBudget()
{
    if (!rateWaitRead_ && !rateWaitWrite_)
        return;
    rateWaitRead_ = false;
    rateWaitWrite_ = false;
    TRateBudget::Process().Leave(WindowHandle);
}

void TOrvelSocket::SetRateLimited(bool on)
{
    if (!on)
        LeaveRateBudget();
    rateLimited_ = on;
}

bool TOrvelSocket::TakeRateHold()
{
    const bool held = rateHeldSeen_ || RateHeld();
    rateHeldSeen_ = false;
    return held;
}

std::string TOrvelSocket::GetLocalAddressText()
{
    std::string result;
    if (SocketHandle == INVALID_SOCKET)
        return result;
    if (!Bound(reinterpret_cast<const void*>(Winsock.getsockname)))
        return result;
    TSockAddress local{};
    local.family = AddressFamily;
    int len = AddressLength(local);
    if (Winsock.getsockname(SocketHandle, &local.v4, &len) == 0) {
        if (local.family == AF_INET6_WS) {
            result = TextOf(local);
        } else if (const char* text = Winsock.inet_ntoa(local.v4.sin_addr)) {
            result = text;
        }
    }
    RecordError();
    return result;
}

WORD TOrvelSocket::GetLocalPort()
{
    WORD result = 0;
    if (SocketHandle == INVALID_SOCKET)
        return result;
    if (!Bound(reinterpret_cast<const void*>(Winsock.getsockname)))
        return result;
    TSockAddress local{};
    local.family = AddressFamily;
    int len = AddressLength(local);
    if (Winsock.getsockname(SocketHandle, &local.v4, &len) == 0)
        result = Winsock.ntohs(local.family == AF_INET6_WS ? local.v6.sin6_port : local.v4.sin_port);
    RecordError();
    return result;
}

void TOrvelSocket::Close()
{
    EndAttempts();
    if (ResolveTask != 0) {
        if (Winsock.WSACancelAsyncRequest)
            Winsock.WSACancelAsyncRequest(ResolveTask);
        ResolveTask = 0;
    }
    StopTimer();
    LeaveRateBudget();
    if (SocketHandle != INVALID_SOCKET) {
        if (Winsock.closesocket)
            Winsock.closesocket(SocketHandle);
        RecordError();
        SocketHandle = INVALID_SOCKET;
        Connected = false;
    }
}

void TOrvelSocket::SelectEvents(long events)
{
    if (SocketHandle == INVALID_SOCKET || !Bound(reinterpret_cast<const void*>(Winsock.WSAAsyncSelect)))
        return;
    // The mask replaces the previous one as a whole: passing FD_READ alone would silence FD_CLOSE
    // too. When FD_READ is asked for again while bytes are waiting, Winsock posts it anew.
    if (Winsock.WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKETEVENT, events) == SOCKET_ERROR)
        RecordError();
}

bool TOrvelSocket::ReadyToRead()
{
    if (SocketHandle == INVALID_SOCKET || !Bound(reinterpret_cast<const void*>(Winsock.select)))
        return false;
    // Winsock's fd_set with room for one socket, and a zero timeval.
    struct {
        unsigned int count;
        SOCKET sockets[1];
    } readSet{1, {SocketHandle}};
    // Seconds and microseconds, both 0, make select a poll; a null pointer in its place would wait
    // without limit.
    const std::int32_t noWait[2] = {0, 0};
    const int ready = Winsock.select(0, &readSet, nullptr, nullptr, noWait);
    if (ready == SOCKET_ERROR) {
        RecordError();
        return false;
    }
    // Readable also covers a connection the peer has closed, where Receive returns 0 at once, and
    // a listening socket with a connection waiting.
    return ready > 0;
}

void TOrvelSocket::SetReceiveBuffer(std::int32_t bytes)
{
    if (SocketHandle == INVALID_SOCKET || !Winsock.setsockopt)
        return;
    // The result is ignored and LastError is not set: if the size is refused, the socket goes on
    // with the buffer it has.
    Winsock.setsockopt(SocketHandle, SOL_SOCKET_WS, SO_RCVBUF_WS, reinterpret_cast<const char*>(&bytes),
                       sizeof bytes);
}

bool TOrvelSocket::SamePeerAs(const TOrvelSocket& other) const
{
    return SameHost(Address(), other.Address());
}
