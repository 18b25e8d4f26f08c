/*
 * Runs real FTP server programs as child processes for tests and stops them again. The Start
 * functions note address and port, make a private work folder, turn the request into arguments or
 * a config file there, and end in Spawn, which forks, executes and waits until the port accepts.
 * From then on pid_ and workDir_ belong to the object: its destructor ends the processes first and
 * removes the folder after. A failed start gives a null pointer, and the half-built object cleans
 * up in the same way. LoopbackServers puts the four kinds of server in one table, so that a test
 * can run over several of them.
 */
#include "tests/support/RealFtpServers.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TAVRO_TEST_SUPPORT_DIR
// Applies when the build defines no folder. Being relative, it is resolved against the working
// directory of the test program, and the Python launchers are looked up in it.
#define TAVRO_TEST_SUPPORT_DIR "tests/support"
#endif

namespace {
const char Python[] = "/usr/bin/python3";
const char Vsftpd[] = "/usr/sbin/vsftpd";
const char Unpacked[] = "/var/cache/tavro-test-servers";
// These strings are built during static initialisation, so code that runs before main in another
// source file must not rely on them.
const std::string Proftpd = std::string(Unpacked) + "/proftpd-core/usr/sbin/proftpd";
const std::string PureFtpd = std::string(Unpacked) + "/pure-ftpd/usr/sbin/pure-ftpd";
const std::string PureAuthd = std::string(Unpacked) + "/pure-ftpd/usr/sbin/pure-authd";

// The time is split because nanosleep wants less than a second in the nanosecond part: 1500
// becomes 1 s and 500000000 ns. A signal can cut the sleep short, as the remainder is not asked
// for.
void PauseMs(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Creates a folder that only its owner can enter (mkdtemp uses mode 0700) and returns its path, or
// "" when that fails. Callers that remove the folder later test for "" first.
std::string MakeTempDir(const char* prefix)
{
    // mkdtemp writes the chosen name over the six X in place, so it needs a buffer of its own that
    // can be changed.
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}

// The lowest port the kernel hands out for a bind to port 0 or an outgoing
// connection.
int EphemeralLow()
{
    // The file holds the lowest and the highest port; only the first is read. If it cannot be
    // read, the usual Linux default of 32768 stands in.
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return in >> low ? low : 32768;
}

// The system's address for an IPv4 or IPv6 text (IPv6 has a ":").
socklen_t ToSockaddr(const std::string& address, std::uint16_t port, sockaddr_storage& ss)
{
    // Cleared first, so that fields not set below, such as the IPv6 scope, are zero. The storage
    // is large enough for either family; the returned size tells bind and connect how much of it
    // counts.
    ss = sockaddr_storage{};
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    return sizeof *a;
}

// Binds a socket and gives it up at once, so the answer holds for that moment and reserves
// nothing. With port 0 the kernel chooses, and bound receives the choice in host byte order.
// SO_REUSEADDR is not set, so a port with old connections still in TIME_WAIT counts as taken.
bool CanBind(const std::string& address, std::uint16_t port, std::uint16_t* bound)
{
    sockaddr_storage a;
    socklen_t len = ToSockaddr(address, port, a);
    const int fd = ::socket(a.ss_family, SOCK_STREAM, 0);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    if (ok && bound) {
        // Overwrites the address with the one really bound; after a request for port 0 this is how
        // the chosen number is learnt.
        ok = getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        *bound = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ::close(fd);
    return ok;
}
}

// path_ is "" when the folder could not be made; the destructor then has nothing to remove.
TempFolder::TempFolder() : path_(MakeTempDir("tavro-test-")) {}

TempFolder::~TempFolder()
{
    // With an error code remove_all reports a failure there instead of throwing a filesystem error
    // out of a destructor. What cannot be removed is left behind silently.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

// Starts an interpreter on each call to try the import, so it costs far more than the file checks
// of the other servers. The status is 0 only if the import succeeded.
bool RealFtpServer::PyftpdlibAvailable()
{
    if (access(Python, X_OK) != 0)
        return false;
    return std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") == 0;
}

const char* RealFtpServer::UnpackedServers()
{
    return Unpacked;
}

// The anonymous section written by StartProftpd runs as the ftp user, so that account must exist,
// and the server must start as root to change to it.
bool RealFtpServer::ProftpdAvailable()
{
    return access(Proftpd.c_str(), X_OK) == 0 && getpwnam("ftp") != nullptr && getuid() == 0;
}

// Both programs are needed because StartPureFtpd leaves each login decision to pure-authd. Root is
// needed for sessions to take on the user id that the login script names.
bool RealFtpServer::PureFtpdAvailable()
{
    return access(PureFtpd.c_str(), X_OK) == 0 && access(PureAuthd.c_str(), X_OK) == 0 && getuid() == 0;
}

bool RealFtpServer::VsftpdAvailable()
{
    return access(Vsftpd, X_OK) == 0;
}

// Tries random ports first and falls back on the kernel's choice; 0 means that neither gave a
// port. The port is not held for the caller, so it should be used soon.
std::uint16_t RealFtpServer::FreePort(const std::string& address)
{
    // Taken below the ephemeral range: there a data listener or a client of
    // a test running beside this one could take the port between this check
    // and the server's own bind.
    constexpr int kFirst = 10000;
    const int low = EphemeralLow();
    // The random search needs at least 1000 ports to choose from. A low end of 32768 gives 10000
    // to 32767; a low end of 10500 would leave 500, and the kernel chooses instead.
    if (low - kFirst >= 1000) {
        // Seeded afresh on each call, so that tests running side by side do not try the same ports
        // in the same order.
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<int> in(kFirst, low - 1);
        for (int tries = 0; tries < 200; ++tries) {
            const auto port = static_cast<std::uint16_t>(in(pick));
            if (CanBind(address, port, nullptr))
                return port;
        }
    }
    std::uint16_t port = 0;
    return CanBind(address, 0, &port) ? port : 0;
}

// Needs address_, port_ and workDir_ set, a full path in program (execv does not search PATH) and
// an argv that ends in a null pointer. True means that the port has accepted a connection. If the
// child ends early, pid_ is back at -1; if the wait merely runs out, pid_ stays set and the
// destructor stops the process.
bool RealFtpServer::Spawn(const std::string& program, const char* const argv[], std::string* why)
{
    const std::string log = workDir_ + "/server.log";
    const pid_t pid = fork();
    if (pid < 0) {
        if (why)
            *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Own process group, so stopping reaches the server's session children too.
        setpgid(0, 0);
        // Both outputs share one open file and so one write position, which keeps them from
        // overwriting each other. Log() and the failure text below read this file.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Standard input is empty, so the server cannot read from the terminal of the test run.
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        execv(program.c_str(), const_cast<char* const*>(argv));
        // Reached only when execv failed. _exit skips the exit handlers and buffered output that
        // the child inherited from the test program; the parent notices the end in WaitAccepting.
        _exit(127);
    }
    // Set by parent and child alike, because either may run first: the group must exist before
    // anything signals -pid_. If the child has already executed the server, this call fails
    // harmlessly, as the child's own call came before that.
    setpgid(pid, pid);
    pid_ = pid;
    if (!WaitAccepting(10000)) {
        if (why) {
            std::ifstream in(log);
            // The extra parentheses keep the compiler from reading this as a function declaration.
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            *why = program + " did not start accepting: " + text;
        }
        return false;
    }
    return true;
}

// Joins what the server printed and vsftpd's own log, in that order. A file that does not exist
// adds nothing. The names must match those used by Spawn and StartVsftpdWith.
std::string RealFtpServer::Log() const
{
    std::string text;
    for (const char* name : {"/server.log", "/vsftpd.log"}) {
        std::ifstream in(workDir_ + name);
        text.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return text;
}

// Counts pauses rather than clock time: 10000 ms means up to 500 tries 20 ms apart, plus whatever
// the connects themselves take.
bool RealFtpServer::WaitAccepting(int timeoutMs)
{
    // A foreign process gives no event to wait on: try to connect, bounded.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        // The child has ended and is now reaped, so its number may go to another process. Setting
        // pid_ to -1 keeps the destructor from signalling a stranger.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        sockaddr_storage a;
        const socklen_t len = ToSockaddr(address_, port_, a);
        // Each try takes a new socket, since one whose connect has failed cannot portably be used
        // again.
        const int fd = ::socket(a.ss_family, SOCK_STREAM, 0);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
        ::close(fd);
        if (ok)
            return true;
        PauseMs(20);
    }
    return false;
}

// Holds one complete short session: connect, wait for 220, send QUIT, wait for the close. The
// server's close shows that it has let go of this connection. A refusal or silence leads to
// another try after 50 ms, until the count reaches timeoutMs.
bool RealFtpServer::WaitGreetingAndLetGo(int timeoutMs)
{
    // Reads what comes within ms: true once the text holds want, or at the
    // close when want is empty.
    const auto readUntil = [](int fd, const std::string& want, int ms) {
        std::string text;
        char buf[512];
        for (int waited = 0; waited < ms; waited += 20) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // The end of the stream and a read error such as a reset both count as the close,
            // which is success only for a caller that waits for one.
            if (n <= 0)
                return want.empty();
            text.append(buf, static_cast<std::size_t>(n));
            if (!want.empty() && text.find(want) != std::string::npos)
                return true;
            // A complete line without the wanted text settles the matter: "421 busy" and its line
            // end give false at once instead of after the full wait. The search for want must come
            // first, because a good greeting ends its line too.
            if (!want.empty() && text.find("\r\n") != std::string::npos)
                return false;
        }
        return false;
    };
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        sockaddr_storage a;
        const socklen_t len = ToSockaddr(address_, port_, a);
        const int fd = ::socket(a.ss_family, SOCK_STREAM, 0);
        bool greeted = ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && readUntil(fd, "220", 2000);
        if (greeted) {
            // The array has 7 bytes with its closing zero; only the 6 of the command and its line
            // end are sent.
            const char quit[] = "QUIT\r\n";
            greeted =
                ::write(fd, quit, sizeof quit - 1) == static_cast<ssize_t>(sizeof quit - 1) && readUntil(fd, "", 2000);
        }
        ::close(fd);
        if (greeted)
            return true;
        PauseMs(50);
    }
    return false;
}

// The order matters. Sessions are found as descendants of pid_, so they go while the server still
// lives; then its group gets SIGTERM, up to 3 seconds, and SIGKILL. The folder goes last, when the
// server no longer writes there. The test for pid_ > 0 is essential: kill with -0 would signal the
// test's own group, and with -(-1) process 1.
RealFtpServer::~RealFtpServer()
{
    if (pid_ > 0) {
        // vsftpd's sessions lead process groups of their own: a session
        // still open (a client that never closed) goes by name.
        DropSessions();
        kill(-pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int waited = 0; waited < 3000; waited += 10) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                gone = true;
                break;
            }
            PauseMs(10);
        }
        if (!gone) {
            kill(-pid_, SIGKILL);
            // May block, but not for long: SIGKILL cannot be ignored, and the wait leaves no
            // zombie behind.
            waitpid(pid_, &status, 0);
        }
        kill(-pid_, SIGKILL);   // session children left behind, if any
    }
    std::error_code ec;
    if (!workDir_.empty())
        std::filesystem::remove_all(workDir_, ec);
}

std::unique_ptr<RealFtpServer> RealFtpServer::StartPyftpdlib(const std::string& address, std::uint16_t port,
                                                             const std::string& root, const std::string& user,
                                                             const std::string& password, std::string* why,
                                                             bool writable, const std::string& tlsCert,
                                                             const std::string& tlsKey, bool cutTlsData)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer);
    server->address_ = address;
    server->port_ = port;
    server->workDir_ = MakeTempDir("tavro-pyftpd-");
    const std::string script = std::string(TAVRO_TEST_SUPPORT_DIR) + "/pyftpd_launcher.py";
    const std::string portText = std::to_string(port);
    // The launcher takes its arguments by position, and the list ends at the first null pointer.
    // Without a certificate it therefore stops after "write" or "read", and tlsKey and cutTlsData
    // are not passed on. The pointers lead into strings that must live until Spawn returns.
    const char* const argv[] = {Python, script.c_str(), address.c_str(), portText.c_str(),
                                root.c_str(), user.c_str(), password.c_str(),
                                writable ? "write" : "read",
                                tlsCert.empty() ? nullptr : tlsCert.c_str(), tlsKey.c_str(),
                                cutTlsData ? "cut" : nullptr, nullptr};
    if (!server->Spawn(Python, argv, why))
        return nullptr;
    return server;
}

// Hands gate, perAddress and rate to the launcher script as text. With perAddress at 0 or below
// there is no limit for the probe to use up, so the greeting session is skipped.
std::unique_ptr<RealFtpServer> RealFtpServer::StartGatedPyftpdlib(const std::string& address, std::uint16_t port,
                                                                  const std::string& root, const std::string& gate,
                                                                  int perAddress, std::string* why, int rate)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer);
    server->address_ = address;
    server->port_ = port;
    server->workDir_ = MakeTempDir("tavro-gated-");
    const std::string script = std::string(TAVRO_TEST_SUPPORT_DIR) + "/gated_ftpd.py";
    const std::string portText = std::to_string(port);
    const std::string perAddressText = std::to_string(perAddress);
    const std::string rateText = std::to_string(rate);
    const char* const argv[] = {Python,       script.c_str(),         address.c_str(),  portText.c_str(),
                                root.c_str(), gate.c_str(),           perAddressText.c_str(), rateText.c_str(),
                                nullptr};
    if (!server->Spawn(Python, argv, why))
        return nullptr;
    // The probe that saw it accept is counted against the limit until the
    // server has seen it close; the first logins must not meet it.
    if (perAddress > 0 && !server->WaitGreetingAndLetGo(10000)) {
        // The log must be read here: returning destroys the server object, and its folder goes
        // with it.
        if (why)
            *why = "the gated server never greeted with 220: " + server->Log();
        return nullptr;
    }
    return server;
}

namespace {
// What every vsftpd of the tests has: standalone in the foreground on one
// address and port, no sandbox, no limits; the protocol log in `log`, none
// when it is "".
std::string VsftpdBaseConfig(const std::string& address, std::uint16_t port, const std::string& emptyDir,
                             const std::string& log)
{
    // An IPv6 address (it has a ":") needs vsftpd's IPv6 listener.
    const bool v6 = address.find(':') != std::string::npos;
    // Each piece ends in a newline, so that the caller can append further settings. background=NO
    // matters to Spawn: a server that put itself in the background would end the process that pid_
    // names, and WaitAccepting would take that for a failed start. The protocol log needs
    // xferlog_std_format=NO.
    return (v6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=" : "listen=YES\nlisten_ipv6=NO\nlisten_address=") +
           address + "\n"
           "listen_port=" + std::to_string(port) + "\n"
           "background=NO\n"
           "pasv_enable=YES\n"
           "connect_from_port_20=NO\n"
           "seccomp_sandbox=NO\n"
           "secure_chroot_dir=" + emptyDir + "\n"
           + (log.empty() ? std::string("xferlog_enable=NO\n")
                          : "xferlog_enable=YES\n"
                            "xferlog_std_format=NO\n"
                            "log_ftp_protocol=YES\n"
                            "vsftpd_log_file=" + log + "\n") +
           "max_per_ip=0\n"
           "max_clients=0\n";
}
}

// TLS is offered in both cases; forced decides whether logins and data without it are refused, for
// anonymous and local users alike. require_ssl_reuse makes a data connection resume the TLS
// session of its control connection. The text can be passed as extraConfig.
std::string RealFtpServer::VsftpdTlsConfig(const std::string& cert, const std::string& key, bool forced)
{
    const std::string force = forced ? "YES" : "NO";
    return "ssl_enable=YES\n"
           "allow_anon_ssl=YES\n"
           "force_anon_logins_ssl=" + force + "\n"
           "force_anon_data_ssl=" + force + "\n"
           "force_local_logins_ssl=" + force + "\n"
           "force_local_data_ssl=" + force + "\n"
           "ssl_ciphers=HIGH\n"
           "require_ssl_reuse=YES\n"
           "rsa_cert_file=" + cert + "\n"
           "rsa_private_key_file=" + key + "\n";
}

// address_ and port_ must be set before the call, as they go into the base settings; workDir_ is
// made here. With log false there is no vsftpd.log, and Log() returns only what the server
// printed.
bool RealFtpServer::StartVsftpdWith(const std::string& config, bool log, std::string* why)
{
    workDir_ = MakeTempDir("tavro-vsftpd-");
    const std::string empty = workDir_ + "/empty";
    mkdir(empty.c_str(), 0755);
    const std::string conf = workDir_ + "/vsftpd.conf";
    {
        // The inner block closes the stream, so the whole configuration is on disk before the
        // server starts and reads it.
        std::ofstream out(conf);
        out << VsftpdBaseConfig(address_, port_, empty, log ? workDir_ + "/vsftpd.log" : std::string()) << config;
    }
    const char* const argv[] = {Vsftpd, conf.c_str(), nullptr};
    return Spawn(Vsftpd, argv, why);
}

// Serves root to anonymous users only, who need no password. passiveOnly turns off active mode, so
// the server refuses PORT. With writable, the umask of 022 gives uploaded files mode 0644, where
// vsftpd's own default of 077 would make them 0600.
std::unique_ptr<RealFtpServer> RealFtpServer::StartVsftpd(const std::string& address, std::uint16_t port,
                                                          const std::string& root, std::string* why,
                                                          bool writable, bool passiveOnly,
                                                          const std::string& extraConfig)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer);
    server->address_ = address;
    server->port_ = port;
    const std::string config =
        "anonymous_enable=YES\n"
        "anon_root=" + root + "\n"
        "no_anon_password=YES\n"
        "local_enable=NO\n" +
        std::string(writable ? "write_enable=YES\n"
                               "anon_upload_enable=YES\n"
                               "anon_mkdir_write_enable=YES\n"
                               "anon_other_write_enable=YES\n"
                               "anon_umask=022\n"
                             : "write_enable=NO\n") +
        (passiveOnly ? "port_enable=NO\n" : "port_enable=YES\n") + extraConfig;
    if (!server->StartVsftpdWith(config, true, why))
        return nullptr;
    return server;
}

std::unique_ptr<RealFtpServer> RealFtpServer::StartProftpd(const std::string& address, std::uint16_t port,
                                                           const std::string& root, std::string* why)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer);
    server->address_ = address;
    server->port_ = port;
    server->workDir_ = MakeTempDir("tavro-proftpd-");
    const std::string& work = server->workDir_;
    // Its session processes, no longer root, keep the scoreboard here.
    chmod(work.c_str(), 0755);
    const std::string conf = work + "/proftpd.conf";
    {
        std::ofstream out(conf);
        // SocketBindTight keeps the server to the one address instead of all of them, and UseIPv6
        // off means that address must be IPv4. The login name anonymous is mapped to the ftp user,
        // whose shell need not be a valid one. The Limit section makes the whole tree read-only.
        out << "ServerName \"tavro test\"\n"
               "ServerType standalone\n"
               "Port " << port << "\n"
               "DefaultAddress " << address << "\n"
               "SocketBindTight on\n"
               "UseIPv6 off\n"
               "UseReverseDNS off\n"
               "User nobody\n"
               "Group nogroup\n"
               "PidFile " << work << "/proftpd.pid\n"
               "ScoreboardFile " << work << "/proftpd.scoreboard\n"
               "DelayTable none\n"
               "WtmpLog off\n"
               "TransferLog none\n"
               "AuthOrder mod_auth_unix.c\n"
               "<Anonymous " << root << ">\n"
               "  User ftp\n"
               "  Group nogroup\n"
               "  UserAlias anonymous ftp\n"
               "  RequireValidShell off\n"
               "  <Limit WRITE>\n"
               "    DenyAll\n"
               "  </Limit>\n"
               "</Anonymous>\n";
    }
    // In the foreground (-n), its log on standard error.
    const char* const argv[] = {Proftpd.c_str(), "-n", "-q", "-c", conf.c_str(), nullptr};
    if (!server->Spawn(Proftpd, argv, why))
        return nullptr;
    return server;
}

// Logins go to a small script that pure-authd runs. It looks at neither name nor password, so any
// pair is accepted and lands in root.
std::unique_ptr<RealFtpServer> RealFtpServer::StartPureFtpd(const std::string& address, std::uint16_t port,
                                                            const std::string& root, std::string* why)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer);
    server->address_ = address;
    server->port_ = port;
    server->workDir_ = MakeTempDir("tavro-pureftpd-");
    const std::string& work = server->workDir_;
    const std::string script = work + "/auth.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho auth_ok:1\necho uid:65534\necho gid:65534\necho dir:" << root << "\necho end\n";
    }
    // pure-authd executes the script as a program, so it needs the execute bit, which a file
    // written through a stream does not get.
    chmod(script.c_str(), 0755);
    // pure-authd answers pure-ftpd's questions on a socket; both in the
    // server's process group, so they end together.
    const std::string socket = work + "/authd.sock";
    // exec replaces the shell with pure-ftpd, so pid_ is the FTP server itself and not a shell
    // around it. pure-authd is started just before, in the background, and both are given the same
    // socket path.
    const std::string command = PureAuthd + " -s " + socket + " -r " + script + " & exec " + PureFtpd + " -S " +
                                address + "," + std::to_string(port) + " -l extauth:" + socket +
                                " -E -A -H -u 1";
    const char* const argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (!server->Spawn("/bin/sh", argv, why))
        return nullptr;
    return server;
}

// Serves system accounts instead of anonymous ones: the named PAM service checks the password, and
// each user is locked into root, read-only. delay_failed_login=0 makes a wrong password fail
// without the usual pause.
std::unique_ptr<RealFtpServer> RealFtpServer::StartVsftpdLocal(const std::string& address, std::uint16_t port,
                                                               const std::string& root,
                                                               const std::string& pamService, std::string* why,
                                                               const std::string& extraConfig)
{
    std::unique_ptr<RealFtpServer> server(new RealFtpServer);
    server->address_ = address;
    server->port_ = port;
    const std::string config = "anonymous_enable=NO\n"
                               "local_enable=YES\n"
                               "local_root=" + root + "\n"
                               "pam_service_name=" + pamService + "\n"
                               "check_shell=NO\n"
                               "userlist_enable=NO\n"
                               "chroot_local_user=YES\n"
                               "write_enable=NO\n"
                               "delay_failed_login=0\n"
                               "port_enable=YES\n" + extraConfig;
    // No log: vsftpd 3.0.3 hangs at a local login inside TLS when it keeps
    // one (the session's privileged half holds the log's lock and waits).
    if (!server->StartVsftpdWith(config, false, why))
        return nullptr;
    return server;
}

namespace {
// The processes below `pid`, from /proc (each task's children).
void Descendants(int pid, std::vector<int>& out)
{
    // The kernel lists children per thread, so every task of the process is read. A process
    // already gone yields an empty walk through ec instead of an exception. A parent is added
    // before its own children, and anything forked after the walk is not in the list.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        int child = 0;
        while (in >> child) {
            out.push_back(child);
            Descendants(child, out);
        }
    }
}

// Gone, or a zombie: its descriptors are closed either way.
bool Ended(int pid)
{
    // A process that ends while its file is read fails the read (ESRCH),
    // and the stream's buffer throws that out of the iterator.
    std::string text;
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        text.clear();
    }
    // The program name stands in parentheses and may itself hold a ")", so the last one is
    // searched for. The state letter follows two places on: in "12 (vsftpd) S 1" the parenthesis
    // is at 10 and the S at 12. A text too short to hold a state counts as ended.
    const std::size_t close = text.rfind(')');
    return text.empty() || close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}
}

// Ends whatever descends from the server but leaves the server itself running. True also when
// there was no session; false when no server runs or something is still alive after about 3
// seconds.
bool RealFtpServer::DropSessions()
{
    if (pid_ <= 0)
        return false;
    std::vector<int> sessions;
    Descendants(pid_, sessions);
    // Stopped first, all of them: none sees another's end and writes its
    // last words (vsftpd's "500 OOPS", in the clear) before it goes.
    for (int pid : sessions)
        kill(pid, SIGSTOP);
    for (int pid : sessions)
        kill(pid, SIGKILL);
    // SIGKILL also ends stopped processes, so no SIGCONT is needed. They are children of the
    // server and cannot be reaped here, which is why Ended accepts zombies.
    for (int waited = 0; waited < 3000; waited += 10) {
        bool all = true;
        for (int pid : sessions)
            all = all && Ended(pid);
        if (all)
            return true;
        PauseMs(10);
    }
    return false;
}

// Prepares a folder the ftp user can write to; changing the owner normally takes root. On failure
// why, if given, gets the reason.
bool RealFtpServer::MakeAnonymousUploadFolder(const std::string& path, std::string* why)
{
    const passwd* ftp = getpwnam("ftp");
    if (!ftp) {
        if (why)
            *why = "there is no ftp user";
        return false;
    }
    // The result is not looked at: an existing folder is fine, and a missing one makes chown fail
    // next. The later chmod is needed because mkdir's mode is cut by the umask, so that 077 would
    // leave 0700.
    mkdir(path.c_str(), 0755);
    if (chown(path.c_str(), ftp->pw_uid, ftp->pw_gid) != 0 || chmod(path.c_str(), 0755) != 0) {
        if (why)
            *why = "cannot give " + path + " to the ftp user";
        return false;
    }
    return true;
}

// Returns rows in the order of names; an unknown name adds nothing and a repeated one adds its row
// again. Servers that are not available are returned too, with the flag false, so the caller must
// look at it before starting one.
std::vector<LoopbackServer> LoopbackServers(const std::vector<std::string>& names)
{
    // Built anew on each call, so all four availability checks run, the Python import among them,
    // even if one name is asked for.
    const std::vector<LoopbackServer> all = {
        {"vsftpd", RealFtpServer::VsftpdAvailable(),
         [](const std::string& root, std::string* why) {
             // The port is picked when the row is started, not when the table is built, which
             // keeps the time short in which another program could take it.
             return RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, why);
         },
         "anonymous", ""},
        {"pyftpdlib", RealFtpServer::PyftpdlibAvailable(),
         [](const std::string& root, std::string* why) {
             // The user and password here must equal the last two fields of the row, which a test
             // logs in with.
             return RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "tester", "x", why);
         },
         "tester", "x"},
        {"proftpd", RealFtpServer::ProftpdAvailable(),
         [](const std::string& root, std::string* why) {
             return RealFtpServer::StartProftpd("127.0.0.1", RealFtpServer::FreePort(), root, why);
         },
         "anonymous", ""},
        {"pure-ftpd", RealFtpServer::PureFtpdAvailable(),
         [](const std::string& root, std::string* why) {
             return RealFtpServer::StartPureFtpd("127.0.0.1", RealFtpServer::FreePort(), root, why);
         },
         "tester", "x"},
    };
    std::vector<LoopbackServer> rows;
    for (const std::string& name : names)
        for (const LoopbackServer& row : all)
            if (name == row.name)
                rows.push_back(row);
    return rows;
}
