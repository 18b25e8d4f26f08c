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
};
extern TWinsockTable Winsock;

using TUserMessageEvent = std::function<void(TMessage&)>;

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
    void SocketEvent(const TMessage& message);
    std::int32_t Transferred(int result);
    std::int32_t RateAllowance(std::int32_t wanted, bool& waitFlag);
    void RateWake();
    void LeaveRateBudget();

    bool rateLimited_ = false;
    bool rateWaitRead_ = false;
    bool rateWaitWrite_ = false;
    bool rateHeldSeen_ = false;
};
