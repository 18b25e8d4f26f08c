/*
 * Runs a TLS server for tests over a loopback socket. TlsTestServer listens and hands out
 * connections, and each connection keeps OpenSSL apart from the socket through two memory BIOs.
 * Client bytes go from recv into the input BIO, Pump advances TLS, and its output collects in
 * wire_ until WriteWire sends it. Nothing moves by itself: the test has to keep calling Service.
 */
#include "tests/tls/TlsTestServer.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TlsServerConnection::TlsServerConnection(SSL_CTX* ctx, int fd) : fd_(fd)
{
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ssl_ = SSL_new(ctx);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // The SSL now owns both BIOs, so SSL_free in the destructor releases them too.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    wake_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // The slot is empty because the event alone is enough: it wakes the loop, and the waiting test
    // then calls Service.
    QObject::connect(wake_.get(), &QSocketNotifier::activated, [] {});
}

TlsServerConnection::~TlsServerConnection()
{
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number.
    wake_.reset();
    SSL_free(ssl_);
    if (fd_ >= 0)
        ::close(fd_);
}

void TlsServerConnection::Service(bool flush)
{
    if (fd_ >= 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                BIO_write(in_, buffer, static_cast<int>(n));
                continue;
            }
            if (n == 0) {
                peerClosed_ = true;
                // A socket at end of file stays readable, so an enabled notifier would fire
                // without pause.
                wake_->setEnabled(false);
            }
            break;
        }
    }
    Pump();
    // Every byte before the end went through TLS above.
    if (peerClosed_ && !eofSeen_) {
        // Latched once, after Pump has handled the last bytes, so a later call cannot change the
        // answer.
        eofSeen_ = true;
        closeNotifyBeforeEof_ = CloseNotifyReceived();
    }
    if (flush)
        WriteWire();
}

void TlsServerConnection::Pump()
{
    if (failed_)
        return;
    // SSL_get_error also looks at this thread's error queue, where a stale entry could turn a
    // plain WANT_READ into a failure.
    ERR_clear_error();
    if (!done_) {
        const int r = SSL_do_handshake(ssl_);
        if (r == 1) {
            done_ = true;
        } else {
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                failed_ = true;
        }
    }
    if (done_) {
        // What the test sent before the handshake ended goes now.
        if (!pending_.empty()) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_, pending_.data(), pending_.size(), &written) == 1)
                pending_.erase(0, written);
        }
        // The close waits until pending_ is empty, since no stream data can be written after
        // close_notify.
        if (pending_.empty() && closeOwed_) {
            closeOwed_ = false;
            SSL_shutdown(ssl_);
        }
        char buffer[16384];
        for (;;) {
            std::size_t got = 0;
            if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) != 1)
                break;
            received.append(buffer, got);
        }
    }
    ERR_clear_error();
    char buffer[16384];
    int n;
    // This also runs when the handshake has just failed, so an alert OpenSSL produced still
    // reaches wire_.
    while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0)
        wire_.append(buffer, static_cast<std::size_t>(n));
}

void TlsServerConnection::Send(const std::string& bytes)
{
    pending_ += bytes;
    Pump();
}

void TlsServerConnection::Renegotiate()
{
    SSL_renegotiate(ssl_);
    // SSL_renegotiate only schedules the handshake; this call writes the request, and Pump then
    // moves it to wire_.
    SSL_do_handshake(ssl_);
    Pump();
}

void TlsServerConnection::CloseNotify()
{
    closeOwed_ = true;
    Pump();
}

std::size_t TlsServerConnection::WriteWire(std::size_t max)
{
    std::size_t total = 0;
    while (fd_ >= 0 && !wire_.empty() && total < max) {
        // With 10 bytes in wire_ and max 4, want is 4; 6 bytes stay for the next call.
        const std::size_t want = std::min(wire_.size(), max - total);
        const ssize_t n = ::send(fd_, wire_.data(), want, MSG_NOSIGNAL);
        if (n <= 0)
            break;   // full: the next Service writes on
        wire_.erase(0, static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
    wireWritten += static_cast<std::int64_t>(total);
    return total;
}

void TlsServerConnection::CloseTcp()
{
    wake_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TlsServerConnection::ResetTcp()
{
    if (fd_ >= 0) {
        // Linger on with zero time makes close drop unsent data and send RST instead of FIN.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    CloseTcp();
}

TlsTestServer::TlsTestServer(const TlsServerOptions& options)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = "SSL_CTX_new";
        return;
    }
    if (options.MinVersion != 0 || options.MaxVersion != 0) {
        // Old versions need the lowest security level in OpenSSL 3.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
        if (options.MinVersion != 0)
            SSL_CTX_set_min_proto_version(ctx, options.MinVersion);
        if (options.MaxVersion != 0)
            SSL_CTX_set_max_proto_version(ctx, options.MaxVersion);
    }
    static const unsigned char kContext[] = "tavro-tls-test";
    SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
    if (SSL_CTX_use_certificate_chain_file(ctx, options.CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load " + options.CertFile;
        SSL_CTX_free(ctx);
        return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the initializer, so the kernel picks a free one and getsockname reads
    // it back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot listen";
        SSL_CTX_free(ctx);
        return;
    }
    port_ = ntohs(a.sin_port);
    // Set last, so Ok() is true only after every step worked; the earlier returns free ctx
    // themselves.
    ctx_ = ctx;
}

TlsTestServer::~TlsTestServer()
{
    if (listener_ >= 0)
        ::close(listener_);
    if (ctx_)
        SSL_CTX_free(ctx_);
}

std::unique_ptr<TlsServerConnection> TlsTestServer::Accept(int timeoutMs)
{
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return nullptr;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // SSL_new takes its own reference to the context, so a connection may outlive the server.
    return std::make_unique<TlsServerConnection>(ctx_, fd);
}
