// TOrvelSocket: one non-blocking TCP socket driven by window messages, with
// an asynchronous host lookup and a one-second time-out timer. The sockets
// library is loaded at run time and reached only through the shared
// entry-point table below.
#pragma once

#include "platform/GuardedEvent.h"
#include "platform/Messages.h"
#include "platform/Modules.h"
#include "platform/Types.h"
#include "platform/WinsockTypes.h"

#include <string>
#include <vector>

constexpr UINT WM_HOSTRESOLVED = WM_USER;       // 1024
constexpr UINT WM_SOCKETEVENT = WM_USER + 1;    // 1025

// The process-wide entry-point table, filled by every load.
struct TWinsockTable {
    Taccept accept;
    Tbind bind;
    Tclosesocket closesocket;
    Tconnect connect;
    Tgetpeername getpeername;
    Tgetsockname getsockname;
    Tgetsockopt getsockopt;
    Thtonl htonl;
    Thtons htons;
    Tinet_addr inet_addr;
    Tinet_ntoa inet_ntoa;
    Tioctlsocket ioctlsocket;
    Tlisten listen;
    Tntohl ntohl;
    Tntohs ntohs;
    Trecv recv;
    Trecvfrom recvfrom;
    Tselect select;
    Tsend send;
    Tsendto sendto;
    Tsetsockopt setsockopt;
    Tshutdown shutdown;
    Tsocket socket;
    Tgethostbyaddr gethostbyaddr;
    Tgethostbyname gethostbyname;
    Tgetprotobyname getprotobyname;
    Tgetprotobynumber getprotobynumber;
    Tgetservbyname getservbyname;
    Tgetservbyport getservbyport;
    Tgethostname gethostname;
    TWSAAsyncSelect WSAAsyncSelect;
    TWSAAsyncGetHostByAddr WSAAsyncGetHostByAddr;
    TWSAAsyncGetHostByName WSAAsyncGetHostByName;
    TWSAAsyncGetProtoByNumber WSAAsyncGetProtoByNumber;
    TWSAAsyncGetProtoByName WSAAsyncGetProtoByName;
    TWSAAsyncGetServByPort WSAAsyncGetServByPort;
    TWSAAsyncGetServByName WSAAsyncGetServByName;
    TWSACancelAsyncRequest WSACancelAsyncRequest;
    TWSASetBlockingHook WSASetBlockingHook;
    TWSAUnhookBlockingHook WSAUnhookBlockingHook;
    TWSAGetLastError WSAGetLastError;
    TWSASetLastError WSASetLastError;
    TWSACancelBlockingCall WSACancelBlockingCall;
    TWSAIsBlocking WSAIsBlocking;
    TWSAStartup WSAStartup;
    TWSACleanup WSACleanup;
    // Ours, at ordinals 200 to 202; null when the loaded library lacks them.
    TWSAAsyncGetAddrInfo WSAAsyncGetAddrInfo;
    Tinet_pton inet_pton;
    Tinet_ntop inet_ntop;
};
extern TWinsockTable Winsock;

using TUserMessageEvent = std::function<void(TMessage&)>;

// The length of the record the socket calls take for this address: 16 for
// IPv4, 28 for IPv6.
int AddressLength(const TSockAddress& address);
// Both name the same host, ports aside; an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is its IPv4 address.
bool SameHost(const TSockAddress& a, const TSockAddress& b);

class TOrvelSocket : public TComponent {
public:
    explicit TOrvelSocket(TComponent* owner = nullptr);
    ~TOrvelSocket() override;

    // Sockets library binding.
    bool LoadWinsock(const std::string& libraryName);
    bool StartWinsock();
    void StopWinsock();
    void UnloadWinsock();

    void SetServer(const std::string& text);
    void SetAddressText(const std::string& dotted);
    void SetAddressPort(WORD port);
    std::string GetAddressText();
    void UseResolvedAddress();
    void CreateSocket();
    void ResolveHost(const std::string& hostName);
    virtual void HostResolved();
    void Connect();
    void Listen();
    void Accept(TOrvelSocket& listener);
    std::int32_t Send(const void* buffer, std::int32_t count);
    std::int32_t SendOutOfBand(const void* buffer, std::int32_t count);
    std::int32_t Receive(void* buffer, std::int32_t size);
    std::string GetLocalAddressText();
    WORD GetLocalPort();
    void Close();
    // Which notifications an open socket posts from now on (FD_ bits).
    void SelectEvents(long events);
    // A select that does not wait: the socket has data to read or, when it
    // listens, a connection to accept.
    bool ReadyToRead();
    // Asks for a receive buffer of `bytes` (SO_RCVBUF). Only a hint: the
    // system may round or cap it, and the outcome is not recorded, so
    // LastError keeps its value. A socket accepted from a listener starts
    // with the listener's buffer.
    void SetReceiveBuffer(std::int32_t bytes);
    // Both address records name the same IPv4 host, ports aside: after
    // Accept, whether the peer is the host `other` connected to.
    bool SamePeerAs(const TOrvelSocket& other) const;

    // Joins the socket to the process's rate budget (TRateBudget::Process):
    // while the budget is spent, Receive and Send move nothing and return 0
    // with LastError 0, the kernel is not read, and OnRead or OnWrite comes
    // again once the budget has refilled.
    void SetRateLimited(bool on);
    bool RateLimited() const { return rateLimited_; }
    // Waits for the rate budget now.
    bool RateHeld() const { return rateWaitRead_ || rateWaitWrite_; }
    // Whether the socket waited for the budget since the last call.
    bool TakeRateHold();
    // ---- Either family (beyond the design; orvelsockFamilies.cpp) ----
    // The socket's address is SockAddr, the design's IPv4 record, while
    // AddressFamily is AF_INET_WS, else SockAddr6. The design's calls
    // (SetAddressText, UseResolvedAddress, SetServer) choose IPv4.
    TSockAddress Address() const;
    void UseAddress(const TSockAddress& address);
    // An address of either family from its text ("::1", "192.0.2.1"); false
    // for anything else, or without the library's inet_pton.
    bool AddressFromText(const std::string& text, TSockAddress& address);
    std::string TextOf(const TSockAddress& address);
    // The open socket's own address, of its family (port included); family
    // 0 with LastError set when there is none.
    TSockAddress LocalAddress();
    // The library offers the lookup of both families.
    bool ResolvesEveryFamily() const;
    // The lookup of both families (AF_UNSPEC_WS) or of one: its answer, in
    // the order the system sorted it (RFC 6724), goes to ResolvedAddresses,
    // then HostResolved as after ResolveHost.
    void ResolveAddresses(const std::string& hostName, int family);
    // Connects to the first of `addresses` (port `port`) that answers, as
    // RFC 8305 has it: each next address is tried ConnectStaggerMs after the
    // one before unless that one has connected, at once when it failed; the
    // first connection becomes this socket, the others are closed. OnConnect
    // comes once: connected, or with LastError the last failure. A failure
    // before any attempt could start is left in LastError.
    void ConnectAddresses(const std::vector<TSockAddress>& addresses, WORD port);
    WORD AddressFamily = AF_INET_WS;
    TSockAddrIn6 SockAddr6{};
    std::vector<TSockAddress> ResolvedAddresses;
    std::int32_t ConnectStaggerMs = 250;

    // Fields, in the design's order; the owner reads and writes them directly.
    HWND WindowHandle = 0;
    SOCKET SocketHandle = INVALID_SOCKET;
    TSockAddrIn SockAddr{};
    bool Connected = false;
    HMODULE LibHandle = 0;
    bool WinsockLoaded = false;
    bool WinsockStarted = false;
    std::string WinsockDescription;
    std::string WinsockStatus;
    std::int32_t MaxSockets = 0;
    TUserMessageEvent OnUserMessage;
    TWSAData WSAData{};
    TGuardedEvent OnResolved;
    TGuardedEvent OnConnect;
    TGuardedEvent OnClose;
    TGuardedEvent OnTimeOut;
    TGuardedEvent OnRead;
    TGuardedEvent OnWrite;
    TGuardedEvent OnAccept;
    alignas(8) char HostEntBuffer[1024]{};
    std::uint32_t ResolvedAddress = 0;
    HANDLE ResolveTask = 0;
    std::int32_t TimeOutConnect = 0;
    std::int32_t TimeOutArp = 0;
    std::int32_t TimeOutCount = 0;
    std::uintptr_t TimerID = 0;
    char HostNameBuffer[64]{};
    std::string AddressText;
    std::string HostName;
    std::string Server;
    WORD Port = 0;
    WORD LastError = 0;

protected:
    void StartTimeOut(std::int32_t seconds);
    void WndProc(TMessage& message);

private:
    void RecordError();
    bool Bound(const void* entry);
    void Fire(TGuardedEvent& event);
    void StopTimer();
    void TimerTick();
    void LookupEnded(const TMessage& message);
    // The checks and the name buffer before a lookup, and what follows its start.
    bool LookupMayStart(const std::string& hostName, const void* entry);
    void LookupStarted();
    void SocketEvent(const TMessage& message);
    std::int32_t Transferred(int result);
    std::int32_t RateAllowance(std::int32_t wanted, bool& waitFlag);
    void RateWake();
    void LeaveRateBudget();

    bool rateLimited_ = false;
    bool rateWaitRead_ = false;
    bool rateWaitWrite_ = false;
    bool rateHeldSeen_ = false;

    // The attempts of ConnectAddresses, and the timer that staggers them.
    static constexpr std::uintptr_t kStaggerTimer = 2;
    struct TConnectAttempt {
        SOCKET socket;
        TSockAddress address;
    };
    bool StartNextAttempt();
    bool AttemptEvent(const TMessage& message);
    void StaggerTick();
    void EndAttempts();
    void ReadAddressList();
    std::vector<TConnectAttempt> attempts_;
    std::vector<TSockAddress> toTry_;
    std::size_t nextToTry_ = 0;
    WORD attemptError_ = 0;
    bool everyFamilyLookup_ = false;
    alignas(8) char addrInfoBuffer_[4096]{};
};
