// The server side of the TLS link's tests: OpenSSL over memory buffers on a
// plain POSIX socket, driven on the test's own loop (Service() from a wait's
// predicate), so a test decides exactly which bytes reach the wire and when.
#pragma once

#include <openssl/ssl.h>

#include <QSocketNotifier>

#include <cstdint>
#include <memory>
#include <string>

struct TlsServerOptions {
    std::string CertFile;
    std::string KeyFile;
    int MinVersion = 0;   // TLS1_2_VERSION, ...; 0 = OpenSSL's choice
    int MaxVersion = 0;
};

// One accepted connection.
class TlsServerConnection {
public:
    TlsServerConnection(SSL_CTX* ctx, int fd);
    ~TlsServerConnection();

    // Reads what the client sent, runs TLS on it and puts what TLS made into
    // Wire(). Writes the wire to the socket when `flush` (else the test
    // writes it with WriteWire).
    void Service(bool flush = true);
    // Stream bytes to the client (into the wire; once the handshake has
    // ended on this side).
    void Send(const std::string& bytes);
    // The TLS close (into the wire, after what Send was given).
    void CloseNotify();
    // Asks the client for a new handshake (TLS 1.2: a HelloRequest into the
    // wire), as some servers do in the middle of a connection.
    void Renegotiate();
    // Writes up to `max` bytes of the wire to the socket; the count written.
    std::size_t WriteWire(std::size_t max = SIZE_MAX);
    std::size_t WireSize() const { return wire_.size(); }
    void DropWire() { wire_.clear(); }
    // Closes the TCP connection (FIN), whatever TLS state.
    void CloseTcp();
    // Resets it (RST, SO_LINGER 0).
    void ResetTcp();

    bool HandshakeDone() const { return done_; }
    bool Failed() const { return failed_; }
    bool Reused() const { return SSL_session_reused(ssl_) == 1; }
    bool PeerClosed() const { return peerClosed_; }
    // The client's TLS close (close_notify: SSL_ERROR_ZERO_RETURN) came,
    // and whether it came before the client's TCP close.
    bool CloseNotifyReceived() const { return (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }
    bool CloseNotifyBeforeEof() const { return closeNotifyBeforeEof_; }
    std::string Version() const { return SSL_get_version(ssl_); }
    std::string received;   // stream bytes from the client
    std::int64_t wireWritten = 0;

private:
    void Pump();
    SSL* ssl_;
    BIO* in_;
    BIO* out_;
    int fd_;
    std::string wire_;
    std::string pending_;   // stream bytes waiting for the handshake's end
    bool closeOwed_ = false;
    bool done_ = false;
    bool failed_ = false;
    bool peerClosed_ = false;
    bool eofSeen_ = false;
    bool closeNotifyBeforeEof_ = false;
    std::unique_ptr<QSocketNotifier> wake_;   // wakes the loop when the client sends
};

class TlsTestServer {
public:
    explicit TlsTestServer(const TlsServerOptions& options);
    ~TlsTestServer();
    bool Ok() const { return ctx_ != nullptr; }
    std::uint16_t Port() const { return port_; }
    // Takes the next client connection (bounded wait); null when none came.
    std::unique_ptr<TlsServerConnection> Accept(int timeoutMs = 5000);
    std::string error;

private:
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
};
