/*
 * Maps each error code to its enumerator's spelling through a switch that returns string literals,
 * so the result stays valid for the whole run and needs no freeing.
 */
#include "tls/TlsError.h"

const char* TlsErrorName(TTlsErrorCode code)
{
    switch (code) {
    case tlseNone: return "tlseNone";
    case tlseSetup: return "tlseSetup";
    case tlseVersion: return "tlseVersion";
    case tlseHandshake: return "tlseHandshake";
    case tlseUntrusted: return "tlseUntrusted";
    case tlseExpired: return "tlseExpired";
    case tlseHostName: return "tlseHostName";
    case tlseBadCertificate: return "tlseBadCertificate";
    case tlsePin: return "tlsePin";
    case tlseTruncated: return "tlseTruncated";
    case tlseProtocol: return "tlseProtocol";
    case tlseSocket: return "tlseSocket";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}
