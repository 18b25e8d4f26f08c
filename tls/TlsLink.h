// TTlsLink: one byte stream over a TOrvelSocket, plain or protected by TLS
// (client side). The link takes the socket's OnRead, OnWrite and OnClose and
// gives its owner the same three events for the stream's own bytes, so the
// owner reads and writes the same way in both cases.
//
// TLS runs on the loop thread through memory buffers: the link reads the
// socket's bytes when it reports them, writes what TLS makes when the socket
// has room, and never waits. Failures are values (Error()); nothing throws.
//
// The stream ends with exactly one of two events: OnClose for a proper end
// (the server's TLS close, or the socket's close on a plain link), or
// OnFailure, with Error() saying why (a refused certificate, a connection cut
// short without the TLS close, ...). After OnFailure the link moves no more
// bytes; closing the socket is the owner's choice.
//
// OnHandshake, OnRead, OnClose and OnFailure come from the link's own posted
// message, never inside a socket notification or a call of the owner, so the
// owner may send, pump messages or close the socket in them. OnRead comes
// again after a Receive that left bytes, as the socket's FD_READ does.
// OnWrite comes inside the socket's write notification. Neither the link nor
// its socket may be deleted inside one of the link's events; the socket must
// outlive the link.
#pragma once

#include "net/orvelsock.h"
#include "tls/TlsError.h"

#include <cstdint>
#include <memory>
#include <string>

// A TLS session to resume on another connection (FTP data connections
// resume the control connection's). Opaque; shared and immutable.
class TTlsSession;
using TTlsSessionRef = std::shared_ptr<const TTlsSession>;

struct TTlsClientOptions {
    // The host name (or dotted address) asked for: checked against the
    // certificate, and sent as the server name when it is a name.
    std::string Host;
    // When set, the server's certificate is trusted exactly when its SHA-256
    // fingerprint is this one (any form NormaliseFingerprint takes); the
    // chain and the host name are then not checked.
    std::string Pin;
    // When set, the authorities in this PEM file are trusted instead of the
    // system's store (SSL_CERT_FILE / SSL_CERT_DIR, else the system's).
    std::string CaFile;
    // When set, the handshake offers to resume this session.
    TTlsSessionRef Resume;
};

enum TTlsState {
    tlsPlain,         // bytes pass through unchanged
    tlsHandshaking,   // StartClient was called; no stream bytes move yet
    tlsOpen,          // protected stream
    tlsEnded,         // OnClose came (or Shutdown was called)
    tlsFailed,        // OnFailure came
};

class TTlsLink : public TObject {
public:
    explicit TTlsLink(TOrvelSocket& socket);
    ~TTlsLink() override;
    TTlsLink(const TTlsLink&) = delete;
    TTlsLink& operator=(const TTlsLink&) = delete;

    // Starts the client handshake on the connected socket. False (and
    // Error() set, no event) when it cannot start; else OnHandshake or
    // OnFailure follows.
    bool StartClient(const TTlsClientOptions& options);
    // Back to a plain pass-through for the socket's next connection: drops
    // any TLS state and error, and takes the socket's OnRead, OnWrite and
    // OnClose again.
    void Reset();

    TTlsState State() const { return state_; }
    bool Protected() const { return state_ != tlsPlain; }
    const TTlsError& Error() const { return error_; }

    // Stream bytes, as the socket's calls: Receive gives what has arrived (0
    // when nothing now), Send takes bytes and gives the count taken (0 when
    // there is no room now; OnWrite follows when there is). On a TLS link
    // both move nothing before the handshake ends or after a failure.
    std::int32_t Receive(void* buffer, std::int32_t size);
    std::int32_t Send(const void* buffer, std::int32_t count);
    // TLS bytes still waiting for room in the socket.
    bool SendPending() const;
    // Sends the TLS close (close_notify) after what is queued; the stream
    // takes no more bytes, and OnWrite comes once all of it is with the
    // socket. Plain links: nothing to do.
    void Shutdown();
    // Shutdown was called: Send takes nothing more on this connection.
    bool ShutdownSent() const { return shutdownSent_; }

    // The server ended the stream with the TLS close.
    bool CloseNotifyReceived() const { return closeNotify_; }
    // After the handshake: the server certificate's SHA-256 fingerprint
    // ("AB:CD:..."), the negotiated version ("TLSv1.3"), the session for
    // resumption (the newest the server gave, or null) and whether this
    // handshake resumed the offered one.
    std::string PeerFingerprint() const { return fingerprint_; }
    std::string Version() const;
    TTlsSessionRef Session() const;
    bool SessionResumed() const;
    // Encrypted bytes taken from the socket so far (for tests and logs).
    std::int64_t BytesFromSocket() const { return bytesIn_; }

    TGuardedEvent OnHandshake;
    TGuardedEvent OnRead;
    TGuardedEvent OnWrite;
    TGuardedEvent OnClose;
    TGuardedEvent OnFailure;

    // Internal: the verify step and the session callback report here.
    struct Impl;

private:
    void TakeSocketEvents();
    void SocketRead();
    void SocketWrite();
    void SocketClosed();
    void WndProc(TMessage& message);
    void Pull();
    void Feed(const char* bytes, std::int32_t count);
    void Advance();
    void Flush();
    void AnswerClose();
    void StartTlsClose();   // close_notify into the outgoing bytes
    void TakeTlsOutput();   // what TLS made, onto the outgoing bytes
    bool HandOver();        // the outgoing bytes to the socket; false on a send error
    void Fail(TTlsErrorCode code, const std::string& text, int socketError = 0);
    void FailFromSsl(int sslError);
    void Dispatch();
    bool Notify(TGuardedEvent& event);
    void PostEvents();
    std::size_t Pending() const { return out_.size() - outAt_; }

    TOrvelSocket& socket_;
    std::unique_ptr<Impl> tls_;
    HWND window_ = 0;
    TTlsState state_ = tlsPlain;
    TTlsError error_;
    std::string plain_;          // decrypted bytes; the owner has taken those before plainAt_
    std::size_t plainAt_ = 0;
    std::string out_;            // encrypted bytes; the socket has taken those before outAt_
    std::size_t outAt_ = 0;
    bool closeNotify_ = false;
    bool peerGone_ = false;      // the socket reported its close
    bool shutdownSent_ = false;
    bool handshakeOwed_ = false; // OnHandshake is to come
    bool failureOwed_ = false;   // OnFailure is to come
    bool sendBlocked_ = false;   // a Send found no room: OnWrite is owed
    bool socketReadOwed_ = false;// a socket read was skipped while plain_ was full
    bool eventsPosted_ = false;
    bool pullPosted_ = false;
    std::string fingerprint_;
    std::int64_t bytesIn_ = 0;
};
