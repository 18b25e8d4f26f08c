// What went wrong on a TLS link: a code and a text for the log, as a value.
#pragma once

#include <string>

enum TTlsErrorCode {
    tlseNone,          // no failure
    tlseSetup,         // the link could not be prepared (bad options, unreadable CA file)
    tlseVersion,       // no TLS version of 1.2 or newer in common with the server
    tlseHandshake,     // the handshake failed for another reason
    tlseUntrusted,     // the certificate chain does not end at a trusted authority
    tlseExpired,       // the certificate is not valid at this time
    tlseHostName,      // the certificate is not for the host that was asked for
    tlseBadCertificate,// the certificate was refused for another reason
    tlsePin,           // the certificate is not the one trusted by fingerprint
    tlseTruncated,     // the connection ended without a TLS close (cut short)
    tlseProtocol,      // a TLS error after the handshake
    tlseSocket,        // the socket reported an error (SocketError holds it)
};

struct TTlsError {
    TTlsErrorCode Code = tlseNone;
    std::string Text;           // one line, "" for tlseNone
    std::string Fingerprint;    // the server certificate's SHA-256, when one was seen
    int SocketError = 0;        // the socket's LastError for tlseSocket
    explicit operator bool() const { return Code != tlseNone; }
};

// The code's name, as in the enumeration ("tlsePin").
const char* TlsErrorName(TTlsErrorCode code);
