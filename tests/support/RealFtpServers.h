// Real FTP servers for the tests, started on a loopback address (IPv4, or
// IPv6 such as "::1" for vsftpd) and port
// with a root folder, and stopped by the destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RealFtpServer {
public:
    // pyftpdlib under /usr/bin/python3, with one user and password; with
    // `writable` the user may also store, rename, delete and make folders.
    static std::unique_ptr<RealFtpServer> StartPyftpdlib(const std::string& address, std::uint16_t port,
                                                         const std::string& root, const std::string& user,
                                                         const std::string& password, std::string* why = nullptr,
                                                         bool writable = false,
                                                         const std::string& tlsCert = std::string(),
                                                         const std::string& tlsKey = std::string(),
                                                         bool cutTlsData = false);
    // pyftpdlib with a thread per connection and anonymous logins, whose
    // every RETR is written to GATE/started (a name a line) and then waits
    // until a file GATE/NAME exists (tests/support/gated_ftpd.py), so a test
    // sees which downloads run at once. perAddress > 0: connections from one
    // address beyond that many get "421 Too many connections". rate > 0:
    // each download is held to that many bytes a second.
    static std::unique_ptr<RealFtpServer> StartGatedPyftpdlib(const std::string& address, std::uint16_t port,
                                                              const std::string& root, const std::string& gate,
                                                              int perAddress = 0, std::string* why = nullptr,
                                                              int rate = 0);
    // vsftpd, standalone with its own configuration file: anonymous login
    // only (any other user is refused), serving root read-only. `root` must
    // not be writable by the ftp user; files in it must be world-readable.
    // With `writable` the anonymous user may store, rename and delete and
    // make folders wherever the ftp user may write: see
    // MakeAnonymousUploadFolder. Stored files are world-readable.
    // With `passiveOnly` it refuses PORT (port_enable=NO). `extraConfig` is
    // appended to its configuration file (lines ending in newlines), e.g.
    // TLS settings.
    static std::unique_ptr<RealFtpServer> StartVsftpd(const std::string& address, std::uint16_t port,
                                                      const std::string& root, std::string* why = nullptr,
                                                      bool writable = false, bool passiveOnly = false,
                                                      const std::string& extraConfig = std::string());
    // vsftpd for local (system) accounts only: anonymous logins refused, the
    // password checked by the PAM service `pamService` (see TestPamLogin),
    // every account in `root`, read-only. `root` and the folders above it
    // must be searchable by the account, its files readable. It keeps no
    // protocol log (Log() has only its output).
    static std::unique_ptr<RealFtpServer> StartVsftpdLocal(const std::string& address, std::uint16_t port,
                                                           const std::string& root, const std::string& pamService,
                                                           std::string* why = nullptr,
                                                           const std::string& extraConfig = std::string());
    // vsftpd's TLS lines for StartVsftpd's extraConfig: the certificate and
    // key, TLS 1.2 or newer, the control connection's TLS session asked
    // for on every data connection (require_ssl_reuse). With `forced`,
    // anonymous and local logins and data only inside TLS; without it TLS
    // is offered and plain logins are taken too.
    static std::string VsftpdTlsConfig(const std::string& cert, const std::string& key, bool forced = true);
    // Makes `path` a folder owned by the system's ftp user, for vsftpd's
    // anonymous uploads (its root itself must stay unwritable).
    static bool MakeAnonymousUploadFolder(const std::string& path, std::string* why = nullptr);

    // proftpd, unpacked by scripts/setup --test (UnpackedServers), standalone
    // with its own configuration: anonymous login only, serving root
    // read-only (as the ftp user: root must be searchable and its files
    // readable by others).
    static std::unique_ptr<RealFtpServer> StartProftpd(const std::string& address, std::uint16_t port,
                                                       const std::string& root, std::string* why = nullptr);
    // pure-ftpd, unpacked likewise: any user and password is let in (its
    // pure-authd with a script that says yes), as the nobody account, in
    // root, chrooted there; anonymous logins refused.
    static std::unique_ptr<RealFtpServer> StartPureFtpd(const std::string& address, std::uint16_t port,
                                                        const std::string& root, std::string* why = nullptr);

    static bool PyftpdlibAvailable();
    static bool VsftpdAvailable();
    static bool ProftpdAvailable();
    static bool PureFtpdAvailable();
    // Where scripts/setup --test unpacks the servers whose packages
    // conflict with vsftpd's: FOLDER/PACKAGE/usr/sbin/...
    static const char* UnpackedServers();

    // A port on the address that was free a moment ago, below the ephemeral
    // range where one is there, so no port-0 bind elsewhere can take it.
    static std::uint16_t FreePort(const std::string& address = "127.0.0.1");

    ~RealFtpServer();
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    const std::string& Address() const { return address_; }
    std::uint16_t Port() const { return port_; }
    // What the server has written to its standard output and error so far
    // (pyftpdlib logs each login and each session's end there); for vsftpd
    // its protocol log: each connection ("CONNECT:"), command ("FTP
    // command: ..., \"USER anonymous\"", PASS masked) and reply.
    std::string Log() const;
    // Ends the server's session processes (SIGKILL), not the listener: the
    // kernel closes their connections without a word of FTP or TLS. False
    // when one of them is still there after a bounded wait.
    bool DropSessions();

private:
    RealFtpServer() = default;
    bool Spawn(const std::string& program, const char* const argv[], std::string* why);
    bool StartVsftpdWith(const std::string& config, bool log, std::string* why);
    bool WaitAccepting(int timeoutMs);
    // A greeting of 220 to one more connection, then QUIT and the server's
    // close: a server that counts connections per address counts none of
    // the probes any more.
    bool WaitGreetingAndLetGo(int timeoutMs);

    std::string address_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
    std::string workDir_;   // configuration folder, removed on stop
};

// The real servers the parametrised suites run against, by name for the
// test names and skip messages.
enum class ServerKind { Pyftpdlib, Vsftpd, VsftpdPassiveOnly };
inline std::string ServerKindName(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Pyftpdlib:
        return "pyftpdlib";
    case ServerKind::Vsftpd:
        return "vsftpd";
    case ServerKind::VsftpdPassiveOnly:
        return "vsftpdPassiveOnly";
    }
    return "";
}

// A real server of a test's table: whether it is on this machine, how to
// start one on loopback over a folder, and the login it takes there.
struct LoopbackServer {
    const char* name;
    bool available;
    std::function<std::unique_ptr<RealFtpServer>(const std::string& root, std::string* why)> start;
    const char* user;
    const char* password;
};
// The rows of the names given ("vsftpd", "pyftpdlib", "proftpd",
// "pure-ftpd"), in the order given: vsftpd and proftpd anonymous, the others
// "tester" with the password "x".
std::vector<LoopbackServer> LoopbackServers(const std::vector<std::string>& names);

// A fresh temporary folder under /tmp, removed with everything in it by
// the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    // path + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
