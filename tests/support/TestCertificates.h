// A test CA and server certificates, made once per test process with the
// `openssl` command in a temporary folder that goes at exit.
#pragma once

#include <string>

struct TestCertificates {
    bool Ok = false;
    std::string Why;          // what failed when !Ok
    std::string Dir;
    std::string CaFile;       // the test CA, for SSL_CERT_FILE or a CA file option
    std::string ServerCert;   // "localhost" and 127.0.0.1, issued by the test CA
    std::string ServerKey;
    std::string StrangerCert; // "localhost" and 127.0.0.1, issued by a CA nobody trusts
    std::string StrangerKey;
    std::string SelfSignedCert;   // "nas.local", signed by itself (a NAS box)
    std::string SelfSignedKey;

    static const TestCertificates& Get();
    // Makes the test CA the one this process trusts by default, as
    // SSL_CERT_FILE tells OpenSSL.
    void TrustCa() const;
    // A further server certificate from the test CA for one address (an
    // IPv4 or IPv6 text) or host name, as `name`.crt and `name`.key in Dir; false
    // when the openssl command fails.
    bool Issue(const std::string& name, const std::string& host, std::string& cert, std::string& key) const;
    // The certificate's SHA-256 fingerprint as `openssl x509 -fingerprint`
    // prints it ("AB:CD:..."), or "" when that fails.
    static std::string Fingerprint(const std::string& certFile);
};
