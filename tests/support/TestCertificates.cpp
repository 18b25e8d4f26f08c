/*
 * Runs the `openssl` command through a shell to make keys and certificates in one temporary
 * folder. The first Get() builds a static Maker, whose constructor fills in the paths, runs the
 * commands in order and sets Ok after the last one succeeded; later calls return the same object.
 * Issue signs further certificates with the CA key left in that folder, so it needs Ok. The folder
 * goes when the static is destroyed at exit, and the paths are good until then.
 */
#include "tests/support/TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Runs a shell command; its output goes to `log`. True on exit status 0.
bool Run(const std::string& command, std::string& log)
{
    // Standard error joins the pipe, so what openssl complains about ends up in `log` and from
    // there in Why.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[512];
    std::size_t n;
    // Reads to the end before pclose, so a command with much output cannot block on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        log.append(buffer, n);
    return ::pclose(pipe) == 0;
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

struct Maker {
    TestCertificates certs;
    Maker()
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/tavro-certs-XXXXXX";
        if (!::mkdtemp(pattern)) {
            certs.Why = "mkdtemp failed";
            return;
        }
        certs.Dir = pattern;
        const std::string d = certs.Dir + "/";
        // The paths are set before the files exist and stay set when a step fails, so Ok must be
        // looked at first.
        certs.CaFile = d + "ca.crt";
        certs.ServerCert = d + "server.crt";
        certs.ServerKey = d + "server.key";
        certs.StrangerCert = d + "stranger.crt";
        certs.StrangerKey = d + "stranger.key";
        certs.SelfSignedCert = d + "self.crt";
        certs.SelfSignedKey = d + "self.key";
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        const std::string caExt = "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
        // Both server.crt and stranger.crt are issued with these extensions, so the stranger's
        // fails for its issuer and not for its name.
        WriteText(d + "server.ext",
                  "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        const std::string o = "openssl ";
        // Order matters: a CA comes before what it signs, and a request before the x509 step that
        // reads it.
        const std::string steps[] = {
            o + "req -x509 " + key + " -keyout " + d + "ca.key -out " + d + "ca.crt -days 3 -subj '/CN=Tavro Test CA' " + caExt,
            o + "req -x509 " + key + " -keyout " + d + "other-ca.key -out " + d + "other-ca.crt -days 3 -subj '/CN=Unknown CA' " + caExt,
            o + "req " + key + " -keyout " + d + "server.key -out " + d + "server.csr -subj /CN=localhost",
            o + "x509 -req -in " + d + "server.csr -CA " + d + "ca.crt -CAkey " + d + "ca.key -CAcreateserial -days 3 -out " + d + "server.crt -extfile " + d + "server.ext",
            o + "req " + key + " -keyout " + d + "stranger.key -out " + d + "stranger.csr -subj /CN=localhost",
            o + "x509 -req -in " + d + "stranger.csr -CA " + d + "other-ca.crt -CAkey " + d + "other-ca.key -CAcreateserial -days 3 -out " + d + "stranger.crt -extfile " + d + "server.ext",
            o + "req -x509 " + key + " -keyout " + d + "self.key -out " + d + "self.crt -days 3 -subj /CN=nas.local -addext subjectAltName=DNS:nas.local",
        };
        for (const std::string& step : steps) {
            std::string log;
            if (!Run(step, log)) {
                certs.Why = step + ": " + log;
                return;
            }
        }
        certs.Ok = true;
    }
    ~Maker()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!certs.Dir.empty())
            std::filesystem::remove_all(certs.Dir, ec);
    }
};

}  // namespace

const TestCertificates& TestCertificates::Get()
{
    static Maker maker;
    return maker.certs;
}

// `name` and `host` go into the command line unquoted, so they must hold no spaces or shell
// characters. The outputs are set even when a command fails.
bool TestCertificates::Issue(const std::string& name, const std::string& host, std::string& cert,
                             std::string& key) const
{
    if (!Ok)
        return false;
    const std::string d = Dir + "/";
    cert = d + name + ".crt";
    key = d + name + ".key";
    const bool address = !host.empty() && host.find_first_not_of("0123456789.abcdefABCDEF:") == std::string::npos &&
                         (host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos);
    WriteText(d + name + ".ext", "subjectAltName=" + std::string(address ? "IP:" : "DNS:") + host +
                                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    std::string log;
    return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key + " -out " + d +
                   name + ".csr -subj /CN=" + host,
               log) &&
           Run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.crt -CAkey " + d +
                   "ca.key -CAcreateserial -days 3 -out " + cert + " -extfile " + d + name + ".ext",
               log);
}

std::string TestCertificates::Fingerprint(const std::string& certFile)
{
    std::string out;
    if (!Run("openssl x509 -noout -fingerprint -sha256 -in " + certFile, out))
        return std::string();
    // "sha256 Fingerprint=AB:CD:...\n"
    const std::size_t eq = out.find('=');
    if (eq == std::string::npos)
        return std::string();
    std::string fp = out.substr(eq + 1);
    while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r'))
        fp.pop_back();
    return fp;
}

// Changes the environment of the whole process; OpenSSL reads it when a context loads its default
// paths, so call this before that.
void TestCertificates::TrustCa() const
{
    ::setenv("SSL_CERT_FILE", CaFile.c_str(), 1);
}
