// The client context and the certificate check: the chain against the trust
// store, the host name, TLS 1.2 at least; or, for a pinned server, its
// certificate's fingerprint alone.
#include "tls/TlsFingerprint.h"
#include "tls/TlsImpl.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

namespace {

// The fingerprint is added in colon form, which NormaliseFingerprint reads back, so it can be
// copied from the message into TTlsClientOptions::Pin.
std::string Refused(const std::string& reason, const std::string& fingerprint)
{
    return "The server's certificate was refused: " + reason + ". SHA-256 fingerprint: " + fingerprint;
}

// Sorts OpenSSL's verify errors into the link's codes. A certificate that is not valid yet counts
// as tlseExpired, and a code not listed, such as X509_V_ERR_CERT_REVOKED, becomes
// tlseBadCertificate.
TTlsErrorCode CodeOf(int verifyError)
{
    switch (verifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
        return tlseUntrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return tlseExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return tlseHostName;
    default:
        return tlseBadCertificate;
    }
}

// Replaces OpenSSL's own chain check (SSL_CTX_set_cert_verify_callback), so
// that a pin can stand for the whole check and the refusal keeps its reason.
int VerifyServer(X509_STORE_CTX* store, void* arg)
{
    auto* impl = static_cast<TTlsLink::Impl*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // Recorded before any decision, because Fail copies it into the error and Advance hands it to
    // the owner after a good handshake.
    impl->fingerprint = leaf ? CertificateFingerprint(leaf) : std::string();
    if (!impl->pin.empty()) {
        // Both sides are 64 lower-case digits here, so "AB:CD:..." matches a pin typed as
        // "abcd...". If the digest failed, the left side is "" and cannot equal a pin that is set,
        // so the certificate is refused.
        if (NormaliseFingerprint(impl->fingerprint) == impl->pin) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        impl->verifyCode = tlsePin;
        impl->verifyText = Refused("it is not the trusted one", impl->fingerprint);
        // Returning 0 fails the handshake. FailFromSsl then looks at verifyCode before OpenSSL's
        // error queue, so the owner gets tlsePin with this text.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    // This covers the host too: Init put the name or address into the connection's verify
    // parameters, which the store context inherits.
    if (X509_verify_cert(store) > 0)
        return 1;
    const int err = X509_STORE_CTX_get_error(store);
    impl->verifyCode = CodeOf(err);
    const std::string reason = impl->verifyCode == tlseHostName ? "it is not for " + impl->host
                                                                 : X509_verify_cert_error_string(err);
    impl->verifyText = Refused(reason, impl->fingerprint);
    return 0;
}

int ImplIndex()
{
    // The static is set once, on the first call, so Init and NewSession use the same slot on every
    // connection.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Keeps the newest session the server hands out (TLS 1.3 sends them after
// the handshake), for the next connection to resume.
int NewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* impl = static_cast<TTlsLink::Impl*>(SSL_get_ex_data(ssl, ImplIndex()));
    // Returning 0 leaves the session reference with OpenSSL, which releases it.
    if (!impl)
        return 0;
    impl->session = std::make_shared<const TTlsSession>(session);
    return 1;   // the reference is ours now
}

std::string SetupFailure(const char* what)
{
    // Copied first, then extended with the newest queued error. The queue is left empty, so the
    // next TLS call does not see old errors.
    std::string text = what;
    const unsigned long err = ERR_peek_last_error();
    if (err != 0) {
        char reason[256];
        ERR_error_string_n(err, reason, sizeof reason);
        text += " (" + std::string(reason) + ")";
    }
    ERR_clear_error();
    return text;
}

}  // namespace

std::string CertificateFingerprint(X509* certificate)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), md, &length) != 1)
        return std::string();
    return FormatFingerprint(std::vector<std::uint8_t>(md, md + length));
}

TTlsLink::Impl::~Impl()
{
    // Init can stop at any step, so either pointer may still be null.
    if (ssl)
        SSL_free(ssl);   // frees both memory buffers
    if (ctx)
        SSL_CTX_free(ctx);
}

// On false the object stays partly built and its destructor frees what was made. OpenSSL keeps
// `this` for the callbacks, so an Impl must stay at its address once Init has run.
bool TTlsLink::Impl::Init(const TTlsClientOptions& options, TTlsError& error)
{
    ERR_clear_error();
    error = TTlsError{};
    host = options.Host;
    if (!options.Pin.empty()) {
        pin = NormaliseFingerprint(options.Pin);
        // Stopping here matters: with an empty pin, VerifyServer would quietly do the chain check
        // instead of the one asked for.
        if (pin.empty()) {
            error.Code = tlseSetup;
            error.Text = "The trusted fingerprint is not a SHA-256 fingerprint: " + options.Pin;
            return false;
        }
    }
    // Without a host or a pin, a trusted chain issued for any other server would pass.
    if (host.empty() && pin.empty()) {
        error.Code = tlseSetup;
        error.Text = "No host name to check the server's certificate against";
        return false;
    }
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = {tlseSetup, SetupFailure("Cannot set up TLS"), {}, 0};
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    const bool trusted = options.CaFile.empty()
                             ? SSL_CTX_set_default_verify_paths(ctx) == 1
                             : SSL_CTX_load_verify_locations(ctx, options.CaFile.c_str(), nullptr) == 1;
    if (!trusted) {
        error = {tlseSetup,
                 SetupFailure(options.CaFile.empty() ? "Cannot read the system's trusted certificates"
                                                     : ("Cannot read the CA file " + options.CaFile).c_str()),
                 {},
                 0};
        return false;
    }
    // On a client, this mode makes a 0 from VerifyServer end the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, VerifyServer, this);
    // Client mode is needed for NewSession to be called. The context serves one connection, so
    // storing sessions inside it would help no later one.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, NewSession);

    // SSL_new copies the verify mode and lowest version from the context, so they are set before
    // it.
    ssl = SSL_new(ctx);
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio the buffers belong to this function and are freed here; ssl, if made, is
    // left to the destructor.
    if (!ssl || !in || !out) {
        if (in)
            BIO_free(in);
        if (out)
            BIO_free(out);
        in = out = nullptr;
        error = {tlseSetup, SetupFailure("Cannot set up TLS"), {}, 0};
        return false;
    }
    // An empty memory buffer means "no bytes yet", never the end.
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_ex_data(ssl, ImplIndex(), this);
    SSL_set_connect_state(ssl);
    if (!host.empty()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A dotted address is checked against the certificate's addresses
        // and sent as no server name.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            // A name failing to parse as an address is expected, so its error must not reach a
            // later message.
            ERR_clear_error();
            // A wildcard must be the whole label: "*" still matches, "ftp*" does not.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
                // SSL_set_tlsext_host_name, without the C cast of its macro.
                SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(host.c_str())) != 1) {
                error = {tlseSetup, SetupFailure(("Not a host name: " + host).c_str()), {}, 0};
                return false;
            }
        }
    }
    if (options.Resume && SSL_set_session(ssl, options.Resume->Get()) != 1)
        ERR_clear_error();   // not resumable here: a full handshake then
    return true;
}
