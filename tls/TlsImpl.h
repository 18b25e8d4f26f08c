// Inside the TLS link: the OpenSSL objects of one client connection and the
// verify step's findings. Only the tls/ sources include this.
#pragma once

#include "tls/TlsError.h"
#include "tls/TlsLink.h"

#include <openssl/ssl.h>

#include <string>

class TTlsSession {
public:
    explicit TTlsSession(SSL_SESSION* session) : session_(session) {}
    ~TTlsSession() { SSL_SESSION_free(session_); }
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;
    SSL_SESSION* Get() const { return session_; }

private:
    SSL_SESSION* session_;
};

struct TTlsLink::Impl {
    ~Impl();
    // Makes the context and the connection for `options`; false with `error`
    // set when that cannot be done.
    bool Init(const TTlsClientOptions& options, TTlsError& error);

    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;     // bytes from the socket, read by TLS (owned by ssl)
    BIO* out = nullptr;    // bytes TLS made for the socket (owned by ssl)
    std::string host;
    std::string pin;       // 64 lower-case hex digits, or ""
    // What the verify step saw and, when it refused, why.
    std::string fingerprint;
    TTlsErrorCode verifyCode = tlseNone;
    std::string verifyText;
    TTlsSessionRef session;   // the newest session the server gave
};

// The SHA-256 fingerprint of a certificate, "AB:CD:...".
std::string CertificateFingerprint(X509* certificate);
