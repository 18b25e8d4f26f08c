#include "tls/TlsLink.h"

#include "platform/Application.h"
#include "tls/TlsImpl.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

constexpr UINT kEventsMessage = WM_USER;       // OnHandshake, OnRead, OnClose, OnFailure owed
constexpr UINT kPullMessage = WM_USER + 1;     // read the socket again
constexpr std::int32_t kSocketChunk = 16 * 1024 + 512;   // one full TLS record and its header
constexpr std::size_t kPlainHigh = 64 * 1024;  // decrypted bytes held before the socket waits
constexpr std::size_t kOutHigh = 64 * 1024;    // encrypted bytes held before Send says "no room"
constexpr std::int32_t kSendSlice = 16 * 1024; // plaintext taken by one Send

std::string SslReason(unsigned long err)
{
    const char* reason = ERR_reason_error_string(err);
    return reason ? reason : "error " + std::to_string(ERR_GET_REASON(err));
}

bool VersionReason(int reason)
{
    return reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
           reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_WRONG_SSL_VERSION ||
           reason == SSL_R_UNSUPPORTED_SSL_VERSION || reason == SSL_R_VERSION_TOO_LOW;
}

}  // namespace

TTlsLink::TTlsLink(TOrvelSocket& socket) : socket_(socket)
{
    window_ = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    TakeSocketEvents();
}

void TTlsLink::TakeSocketEvents()
{
    socket_.OnRead = [this](TObject*) { SocketRead(); };
    socket_.OnWrite = [this](TObject*) { SocketWrite(); };
    socket_.OnClose = [this](TObject*) { SocketClosed(); };
}

TTlsLink::~TTlsLink()
{
    socket_.OnRead = nullptr;
    socket_.OnWrite = nullptr;
    socket_.OnClose = nullptr;
    DeallocateHWnd(window_);
}

bool TTlsLink::StartClient(const TTlsClientOptions& options)
{
    if (state_ != tlsPlain) {
        error_ = {tlseSetup, "TLS was already started on this connection", {}, 0};
        return false;
    }
    auto impl = std::make_unique<Impl>();
    if (!impl->Init(options, error_))
        return false;
    tls_ = std::move(impl);
    state_ = tlsHandshaking;
    ERR_clear_error();
    const int r = SSL_do_handshake(tls_->ssl);
    const int e = SSL_get_error(tls_->ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        error_ = {tlseSetup, "Cannot start the TLS handshake: " + SslReason(ERR_peek_last_error()), {}, 0};
        ERR_clear_error();
        Reset();
        return false;
    }
    Flush();   // the client hello; a socket error becomes OnFailure
    return true;
}

void TTlsLink::Reset()
{
    tls_.reset();
    state_ = tlsPlain;
    error_ = TTlsError{};
    plain_.clear();
    plainAt_ = 0;
    out_.clear();
    outAt_ = 0;
    closeNotify_ = peerGone_ = shutdownSent_ = false;
    handshakeOwed_ = failureOwed_ = sendBlocked_ = socketReadOwed_ = false;
    fingerprint_.clear();
    bytesIn_ = 0;
    TakeSocketEvents();
    // A message already queued finds nothing owed and does nothing.
}

// ---- Socket notifications -------------------------------------------------

void TTlsLink::SocketRead()
{
    if (state_ == tlsPlain) {
        Notify(OnRead);
        return;
    }
    Pull();
}

void TTlsLink::SocketWrite()
{
    if (state_ == tlsPlain) {
        Notify(OnWrite);
        return;
    }
    if (state_ == tlsFailed)
        return;
    Flush();
    if (state_ != tlsFailed && sendBlocked_ && Pending() < kOutHigh && (!shutdownSent_ || Pending() == 0)) {
        sendBlocked_ = false;
        Notify(OnWrite);
    }
}

void TTlsLink::SocketClosed()
{
    if (state_ == tlsPlain) {
        Notify(OnClose);
        return;
    }
    if (state_ == tlsFailed || state_ == tlsEnded)
        return;
    // What the socket still holds, then the end: the events decide between
    // a proper end and one cut short once the owner has the bytes.
    char buffer[kSocketChunk];
    for (;;) {
        const std::int32_t n = socket_.Receive(buffer, kSocketChunk);
        if (n <= 0)
            break;
        Feed(buffer, n);
    }
    peerGone_ = true;
    socketReadOwed_ = false;
    Advance();
    PostEvents();
}

void TTlsLink::Pull()
{
    if (state_ != tlsHandshaking && state_ != tlsOpen)
        return;
    if (plain_.size() - plainAt_ >= kPlainHigh) {
        socketReadOwed_ = true;   // Receive asks again once the owner has taken some
        return;
    }
    char buffer[kSocketChunk];
    const std::int32_t n = socket_.Receive(buffer, kSocketChunk);
    if (n == 0) {
        if (socket_.LastError != 0)
            Fail(tlseSocket, "Connection error " + std::to_string(socket_.LastError) + " during TLS",
                 socket_.LastError);
        return;
    }
    Feed(buffer, n);
    Advance();
}

void TTlsLink::Feed(const char* bytes, std::int32_t count)
{
    bytesIn_ += count;
    BIO_write(tls_->in, bytes, count);
}

// Runs TLS on what has come: the handshake, then the stream's records.
void TTlsLink::Advance()
{
    if (state_ == tlsHandshaking) {
        ERR_clear_error();
        const int r = SSL_do_handshake(tls_->ssl);
        if (r != 1) {
            const int e = SSL_get_error(tls_->ssl, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                Flush();
                return;
            }
            FailFromSsl(e);
            return;
        }
        state_ = tlsOpen;
        // A resumed session skips the check: the certificate is the one the
        // first connection checked.
        if (tls_->fingerprint.empty())
            if (X509* peer = SSL_get0_peer_certificate(tls_->ssl))
                tls_->fingerprint = CertificateFingerprint(peer);
        fingerprint_ = tls_->fingerprint;
        handshakeOwed_ = true;
        PostEvents();
    }
    if (state_ != tlsOpen || closeNotify_)
        return;
    if (plainAt_ > 0 && plainAt_ == plain_.size()) {
        plain_.clear();
        plainAt_ = 0;
    } else if (plainAt_ > kPlainHigh / 2) {
        plain_.erase(0, plainAt_);
        plainAt_ = 0;
    }
    const std::size_t before = plain_.size();
    for (;;) {
        char buffer[16 * 1024];
        std::size_t got = 0;
        ERR_clear_error();
        const int r = SSL_read_ex(tls_->ssl, buffer, sizeof buffer, &got);
        if (r == 1) {
            plain_.append(buffer, got);
            continue;
        }
        const int e = SSL_get_error(tls_->ssl, r);
        if (e == SSL_ERROR_WANT_READ)
            break;
        if (e == SSL_ERROR_ZERO_RETURN) {
            closeNotify_ = true;
            AnswerClose();
            PostEvents();
            break;
        }
        FailFromSsl(e);
        return;
    }
    Flush();   // reading may answer (a key update)
    if (plain_.size() != before)
        PostEvents();
}

// The server's TLS close is answered with ours while the connection is
// open: a server keeps the sessions of a connection for reuse only after a
// clean close on both sides (OpenSSL drops them at an end without one, and
// vsftpd's next data connection then has nothing to resume). Best effort:
// a connection the server has left takes nothing, and that is no failure.
void TTlsLink::AnswerClose()
{
    if (shutdownSent_ || peerGone_)
        return;
    StartTlsClose();
    TakeTlsOutput();
    HandOver();   // a failed send here is no failure
}

void TTlsLink::StartTlsClose()
{
    shutdownSent_ = true;
    ERR_clear_error();
    SSL_shutdown(tls_->ssl);   // sends close_notify; the answer is not awaited
    ERR_clear_error();
}

// Hands the socket what TLS made, as much as it takes now.
void TTlsLink::Flush()
{
    if (!tls_)
        return;
    TakeTlsOutput();
    if (!HandOver() && state_ != tlsFailed)
        Fail(tlseSocket, "Connection error " + std::to_string(socket_.LastError) + " during TLS", socket_.LastError);
}

void TTlsLink::TakeTlsOutput()
{
    char buffer[16 * 1024];
    for (;;) {
        const int n = BIO_read(tls_->out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool TTlsLink::HandOver()
{
    bool ok = true;
    while (Pending() > 0) {
        const std::int32_t slice = static_cast<std::int32_t>(std::min<std::size_t>(Pending(), 64 * 1024));
        const std::int32_t n = socket_.Send(out_.data() + outAt_, slice);
        if (n == 0) {
            ok = socket_.LastError == 0;   // else no room: the socket's OnWrite comes
            break;
        }
        outAt_ += static_cast<std::size_t>(n);
    }
    if (outAt_ == out_.size()) {
        out_.clear();
        outAt_ = 0;
    }
    return ok;
}

// ---- Failures and events ---------------------------------------------------

void TTlsLink::Fail(TTlsErrorCode code, const std::string& text, int socketError)
{
    if (state_ == tlsFailed || state_ == tlsEnded || state_ == tlsPlain)
        return;
    state_ = tlsFailed;
    error_.Code = code;
    error_.Text = text;
    error_.Fingerprint = tls_ ? tls_->fingerprint : std::string();
    error_.SocketError = socketError;
    plain_.clear();
    plainAt_ = 0;
    handshakeOwed_ = false;
    failureOwed_ = true;
    if (code != tlseSocket && tls_) {
        // The alert TLS made for the server, if the socket takes it.
        char buffer[4096];
        for (;;) {
            const int n = BIO_read(tls_->out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out_.append(buffer, static_cast<std::size_t>(n));
        }
        if (Pending() > 0 && socket_.SocketHandle != INVALID_SOCKET)
            socket_.Send(out_.data() + outAt_, static_cast<std::int32_t>(std::min<std::size_t>(Pending(), 4096)));
    }
    out_.clear();
    outAt_ = 0;
    PostEvents();
}

namespace {

// What failed when OpenSSL queued no reason: said by the kind of its error.
std::string SslErrorReason(int sslError)
{
    switch (sslError) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        // Outside the first handshake only a new one waits for bytes.
        return "the server started a new handshake (renegotiation) while data was being sent";
    case SSL_ERROR_ZERO_RETURN: return "the server closed the TLS connection";
    case SSL_ERROR_SYSCALL: return "the connection failed under TLS";
    default: return "OpenSSL error " + std::to_string(sslError) + " without a reason";
    }
}

}  // namespace

void TTlsLink::FailFromSsl(int sslError)
{
    const bool handshake = state_ == tlsHandshaking;
    if (tls_->verifyCode != tlseNone) {
        ERR_clear_error();
        Fail(tls_->verifyCode, tls_->verifyText);
        return;
    }
    // The first error of this call names the cause; the later ones only
    // repeat it on the way out.
    unsigned long err = ERR_get_error();
    ERR_clear_error();
    if (err != 0 && ERR_GET_LIB(err) == ERR_LIB_SSL && VersionReason(ERR_GET_REASON(err))) {
        Fail(tlseVersion, "The server offers no TLS version of 1.2 or newer (" + SslReason(err) + ")");
        return;
    }
    const std::string reason = err != 0 ? SslReason(err) : SslErrorReason(sslError);
    Fail(handshake ? tlseHandshake : tlseProtocol,
         (handshake ? "TLS handshake failed: " : "TLS error: ") + reason);
}

void TTlsLink::PostEvents()
{
    if (!eventsPosted_)
        eventsPosted_ = PostMessageA(window_, kEventsMessage, 0, 0);
}

// False when the link was destroyed by the handler. The event keeps the
// running handler safe if it reassigns itself, without a copy per chunk.
bool TTlsLink::Notify(TGuardedEvent& event) { return event.Fire(this); }

void TTlsLink::WndProc(TMessage& message)
{
    try {
        if (message.Msg == kEventsMessage) {
            eventsPosted_ = false;
            Dispatch();
        } else if (message.Msg == kPullMessage) {
            pullPosted_ = false;
            Pull();
        } else {
            message.Result = DefWindowProcA(window_, message.Msg, message.WParam, message.LParam);
        }
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->HandleException(std::string("Unknown error"));
    }
}

// One event per message, in the stream's order: the handshake, the bytes,
// then the end.
void TTlsLink::Dispatch()
{
    if (state_ == tlsFailed) {
        if (failureOwed_) {
            failureOwed_ = false;
            Notify(OnFailure);
        }
        return;
    }
    if (handshakeOwed_) {
        handshakeOwed_ = false;
        if (!Notify(OnHandshake))
            return;
        if (plain_.size() > plainAt_ || closeNotify_ || peerGone_)
            PostEvents();
        return;
    }
    if (state_ == tlsHandshaking) {
        if (peerGone_)
            Fail(tlseHandshake, "The server closed the connection during the TLS handshake");
        return;
    }
    if (state_ != tlsOpen)
        return;
    if (plain_.size() > plainAt_) {
        Notify(OnRead);   // a Receive that leaves bytes posts again
        return;
    }
    if (closeNotify_) {
        state_ = tlsEnded;
        Notify(OnClose);
        return;
    }
    if (peerGone_)
        Fail(tlseTruncated, "The TLS connection was cut short (no TLS close from the server)");
}

// ---- The owner's calls -----------------------------------------------------

std::int32_t TTlsLink::Receive(void* buffer, std::int32_t size)
{
    if (state_ == tlsPlain)
        return socket_.Receive(buffer, size);
    if (state_ != tlsOpen || size <= 0)
        return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), plain_.size() - plainAt_);
    std::memcpy(buffer, plain_.data() + plainAt_, n);
    plainAt_ += n;
    if (plainAt_ == plain_.size()) {
        plain_.clear();
        plainAt_ = 0;
    }
    if (plain_.size() > plainAt_ || closeNotify_ || peerGone_)
        PostEvents();
    if (socketReadOwed_ && plain_.size() - plainAt_ < kPlainHigh) {
        socketReadOwed_ = false;
        if (!pullPosted_)
            pullPosted_ = PostMessageA(window_, kPullMessage, 0, 0);
    }
    return static_cast<std::int32_t>(n);
}

std::int32_t TTlsLink::Send(const void* buffer, std::int32_t count)
{
    if (state_ == tlsPlain)
        return socket_.Send(buffer, count);
    if (state_ != tlsOpen || shutdownSent_ || count <= 0)
        return 0;
    if (Pending() >= kOutHigh) {
        sendBlocked_ = true;
        return 0;
    }
    const std::size_t slice = static_cast<std::size_t>(std::min(count, kSendSlice));
    std::size_t written = 0;
    ERR_clear_error();
    const int r = SSL_write_ex(tls_->ssl, buffer, slice, &written);
    if (r != 1) {
        FailFromSsl(SSL_get_error(tls_->ssl, r));
        return 0;
    }
    Flush();
    return state_ == tlsFailed ? 0 : static_cast<std::int32_t>(written);
}

bool TTlsLink::SendPending() const { return state_ != tlsPlain && Pending() > 0; }

void TTlsLink::Shutdown()
{
    if (state_ != tlsOpen || shutdownSent_)
        return;
    StartTlsClose();
    Flush();
    if (Pending() > 0)
        sendBlocked_ = true;   // OnWrite once it is all out
}

std::string TTlsLink::Version() const { return tls_ && tls_->ssl ? SSL_get_version(tls_->ssl) : std::string(); }

TTlsSessionRef TTlsLink::Session() const { return tls_ ? tls_->session : TTlsSessionRef(); }

bool TTlsLink::SessionResumed() const { return tls_ && SSL_session_reused(tls_->ssl) == 1; }
