// The control connection under TLS: AUTH TLS and its refusals against the
// scripted (plain) server, and logins inside TLS against vsftpd with a test
// CA made at test time.
#include "tests/ftp/FtpRecorder.h"
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/RecordingRelay.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The scripted server speaks no TLS: it refuses AUTH as an old server does.
Script::Session RefusesAuth(std::vector<Script::Step> more)
{
    // The session has one AUTH step ahead of an ordinary login, so the same script serves both
    // outcomes: a client that stops at the refusal uses only the first step, and one that goes on
    // finds the login and the transfer waiting.
    Script::Session s;
    s.greeting = {Script::Send("220 ready\r\n")};
    s.steps = {{"AUTH TLS", {Script::Send("500 AUTH not understood\r\n")}}};
    // Only the steps of the ready-made login are taken over. Its greeting is left behind because
    // this session has set its own, and the steps must follow AUTH in their old order, since the
    // transcripts are compared in order.
    for (Script::Step& st : Script::Login("anonymous", "secret", std::move(more)).steps)
        s.steps.push_back(std::move(st));
    return s;
}

// The script behind the refusal is a complete, working download. A client that wrongly went on
// would therefore succeed, and the transcript, the error list and the local file would each show
// it.
TEST(FtpTlsSession, RequiredEndsTheSessionBeforeUserWhenAuthIsRefused)
{
    ScriptedDownload d({RefusesAuth(RetrieveSteps("/file.bin", SendFile("abc")))});
    d.ftp.Tls = ftptlsRequired;
    d.Start();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), {"AUTH TLS"}));
    // This check is fatal because the next line reads the first error text; with an empty list
    // that index would be out of range.
    ASSERT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeTlsFailed}) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorTexts[0], "The server refused AUTH TLS: 500 AUTH not understood");
    // The transcript above is a list of commands, so the bytes received are searched as well: the
    // password must not have gone out in any form of line.
    EXPECT_EQ(d.server.RawReceived().find("secret"), std::string::npos);
    EXPECT_FALSE(d.ftp.Success());
    EXPECT_FALSE(d.LocalFileExists());
}

// The counterpart of the required mode on the same script: the refusal costs one command, and the
// login and the retrieve then follow on the same connection, the only session the script provides.
TEST(FtpTlsSession, AutoGoesOnInPlainWhenAuthIsRefused)
{
    ScriptedDownload d({RefusesAuth(RetrieveSteps("/file.bin", SendFile("abc")))});
    d.ftp.Tls = ftptlsAuto;
    d.Start();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat({"AUTH TLS"}, LoginTranscript(), RetrieveTranscript("/file.bin"))));
    // The refused AUTH is an expected answer in this mode, so it must not surface as an error
    // event either.
    EXPECT_TRUE(d.rec.ErrorCodes.empty()) << d.rec.Dump();
    EXPECT_FALSE(d.ftp.ControlProtected());
    EXPECT_EQ(FileText(d.ftp.LocalFile), "abc");
}

// No AUTH step is scripted here, and the transcript must be exactly login plus retrieve. An AUTH
// sent by mistake would fail the comparison.
TEST(FtpTlsSession, OffSendsTheDesignsSequence)
{
    ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/file.bin", SendFile("abc")))});
    // The test sets no mode of its own, so this line is what ties the sequence below to the off
    // mode. If the default changed, it would fail here first and explain the rest.
    EXPECT_EQ(d.ftp.Tls, ftptlsOff);   // the component's default
    d.Start();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), RetrieveTranscript("/file.bin"))));
    EXPECT_EQ(FileText(d.ftp.LocalFile), "abc");
}

TEST(FtpTlsSession, AServerThatAcceptsAuthButSpeaksNoTlsFailsTheSession)
{
    // The server says yes, then answers the client hello with a reply line.
    Script::Session s;
    s.greeting = {Script::Send("220 ready\r\n")};
    // The pause keeps the 234 and the plain line apart, so the client can act on the acceptance
    // before the text arrives where a TLS record is due.
    s.steps = {{"*", {Script::Send("234 go ahead\r\n"), Script::Wait(100), Script::Send("500 what?\r\n"),
                      Script::Hang()}}};
    ScriptedDownload d({s});
    // Auto is the mode that falls back to plain when AUTH is refused, which makes it the one to
    // test here: after a 234 the same fallback must not happen.
    d.ftp.Tls = ftptlsAuto;
    d.ftp.TlsHost = "localhost";
    d.Start();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    ASSERT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeTlsFailed}) << d.rec.Dump();
    // A search from position 0 that must return 0 is a starts-with test. What follows the prefix
    // is the detail of the handshake failure, which is left out of the comparison and printed if
    // the check fails.
    EXPECT_EQ(d.rec.ErrorTexts[0].rfind("TLS handshake failed: ", 0), 0u) << d.rec.ErrorTexts[0];
    // Never plain after AUTH was taken: no login went out.
    EXPECT_EQ(d.server.RawReceived().find("USER"), std::string::npos);
    EXPECT_EQ(d.server.RawReceived().find("secret"), std::string::npos);
}

// vsftpd with TLS and logins forced inside it, serving an empty root.
struct TlsVsftpd {
    // A constructor cannot use the fatal ASSERT macros, as they return from the function. A failed
    // start is recorded as a non-fatal failure and leaves the server pointer null, so each user
    // has to check it before asking for the port.
    explicit TlsVsftpd(const std::string& cert, const std::string& key)
    {
        root = folder / "root";
        // vsftpd refuses an anonymous login whose root folder is writable, hence read and search
        // rights only. A test that needs a file in it has to open the folder for writing and close
        // it again.
        mkdir(root.c_str(), 0555);
        std::string why;
        server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why, false, false,
                                            RealFtpServer::VsftpdTlsConfig(cert, key));
        if (!server)
            ADD_FAILURE() << "vsftpd: " << why;
    }
    // The order of these members matters: they are destroyed from the last to the first, so the
    // server goes before the folder it serves from.
    TempFolder folder;
    std::string root;
    std::unique_ptr<RealFtpServer> server;
};

// Shared ground for the tests against real servers. A skip or a fatal failure in SetUp keeps the
// test body from running, so the bodies can rely on vsftpd being there and on the test CA being
// trusted.
class FtpTlsRealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RealFtpServer::VsftpdAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_TRUE(certs.Ok) << certs.Why;
        certs.TrustCa();
    }
    // Logs in (ConnectURL) and waits for the logged-in event or the end.
    void Login(TFtp& ftp, FtpRecorder& rec, std::uint16_t port, bool& loggedIn)
    {
        ftp.UserName = "anonymous";
        ftp.UserPassword = "";
        ftp.SetFtpPort(port);
        ftp.TimeOutIdle = 20;
        // The handler keeps a reference to the caller's flag and not a copy, so the flag has to be
        // alive whenever events are pumped.
        ftp.OnLoggedIn = [&](TObject*) { loggedIn = true; };
        ftp.Ftp_URL = "ftp://127.0.0.1/";
        ftp.ConnectURL();
        // A refused login ends the wait too, through the quit count. Returning from here does not
        // mean logged in; the caller has to look at the flag.
        ASSERT_TRUE(PumpUntil([&] { return loggedIn || rec.Quits > 0; }, 15000)) << rec.Dump();
    }
    // Retrieves ftp://127.0.0.1/`path` from `port` into `file` with the
    // login and the TLS mode given, and waits for the session's end.
    struct Fetch {
        // What one retrieve needs, filled by position at the calls, so a change in the order of
        // these fields must be carried to the braces there. The path has no leading slash, since
        // the link is built with one.
        TFtpTls tls;
        std::string user, password;
        std::uint16_t port;
        std::string file, path;
    };
    // The data mode is not set here; a test that cares sets it on the component before the call. A
    // fatal failure inside leaves only this helper, which is why callers test HasFatalFailure
    // afterwards.
    void Retrieve(TFtp& ftp, FtpRecorder& rec, const Fetch& f)
    {
        ftp.Tls = f.tls;
        ftp.UserName = f.user;
        ftp.UserPassword = f.password;
        ftp.SetFtpPort(f.port);
        ftp.TimeOutIdle = 20;
        ftp.LocalFile = f.file;
        ftp.Ftp_URL = "ftp://127.0.0.1/" + f.path;
        ftp.RetrieveURL();
        ASSERT_TRUE(rec.WaitQuits(1, 30000)) << rec.Dump();
    }
    // The commands the client sent, in order, without the recorder's prefix and the line end.
    // Passwords show up as the recorder masks them, so this list cannot prove what crossed the
    // wire.
    std::vector<std::string> Sent(const FtpRecorder& rec)
    {
        std::vector<std::string> sent;
        for (const std::string& e : rec.Events)
            if (e.rfind("sent: ", 0) == 0)
                sent.push_back(e.substr(6, e.size() - 8));
        // For example, "sent: SYST\r\n" has 12 characters: skipping 6 and keeping 12 - 8 = 4
        // leaves "SYST". The 8 is the prefix of 6 plus CR and LF, so an entry without a line end
        // would lose two characters of its command.
        return sent;
    }
    const TestCertificates& certs = TestCertificates::Get();
};

TEST_F(FtpTlsRealServer, TheLoginGoesInsideTlsThenProtectionIsAskedFor)
{
    // Each mode gets a server of its own, and both must give the same sequence: where the server
    // accepts AUTH, auto and required do not differ.
    for (TFtpTls mode : {ftptlsAuto, ftptlsRequired}) {
        SCOPED_TRACE(mode);
        TlsVsftpd vsftpd(certs.ServerCert, certs.ServerKey);
        ASSERT_NE(vsftpd.server, nullptr);
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ftp.Tls = mode;
        bool loggedIn = false;
        Login(ftp, rec, vsftpd.server->Port(), loggedIn);
        ASSERT_TRUE(loggedIn) << rec.Dump();
        EXPECT_TRUE(ftp.ControlProtected());
        // Comparing fingerprints shows that the component reports the certificate this server was
        // started with, not merely that some handshake took place.
        EXPECT_EQ(ftp.ControlTls().PeerFingerprint(), TestCertificates::Fingerprint(certs.ServerCert));
        // The whole list is compared, so an extra command or another order fails. USER stands
        // after AUTH, and PBSZ comes before PROT, as the FTP security extensions require.
        EXPECT_EQ(Sent(rec), (std::vector<std::string>{"AUTH TLS", "USER anonymous", "PBSZ 0", "PROT P", "SYST"}))
            << rec.Dump();
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
        // ConnectURL leaves the session open after the login, so the test ends it itself and then
        // checks that the orderly end raised no error.
        ftp.Quit();
        ASSERT_TRUE(rec.WaitQuits(1)) << rec.Dump();
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
    }
}

TEST_F(FtpTlsRealServer, AWithoutTlsLoginIsRefusedByTheServer)
{
    // The check above can fail: the same server refuses the design's plain
    // login (vsftpd answers with 530 when TLS is forced).
    TlsVsftpd vsftpd(certs.ServerCert, certs.ServerKey);
    ASSERT_NE(vsftpd.server, nullptr);
    // The mode stays at the component's default, off, so USER goes out with no AUTH before it.
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    bool loggedIn = false;
    Login(ftp, rec, vsftpd.server->Port(), loggedIn);
    EXPECT_FALSE(loggedIn);
    ASSERT_TRUE(rec.WaitQuits(1)) << rec.Dump();
    EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{ftpeLoginDenied}) << rec.Dump();
}

TEST_F(FtpTlsRealServer, ARefusedCertificateEndsTheSessionBeforeUser)
{
    struct Case {
        const char* name;
        std::string cert, key, pin;
        const char* reason;
    };
    // The first two reasons are OpenSSL's verification texts and are compared word for word. The
    // third case shows that a pin which does not match is itself the reason given. Its 64
    // characters are the length of a SHA-256 digest in hex, so it fails by value and not by
    // length.
    const std::vector<Case> cases = {
        {"unknown CA", certs.StrangerCert, certs.StrangerKey, "", "unable to get local issuer certificate"},
        {"self-signed", certs.SelfSignedCert, certs.SelfSignedKey, "", "self-signed certificate"},
        {"wrong pin", certs.SelfSignedCert, certs.SelfSignedKey, std::string(64, 'b'), "it is not the trusted one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsVsftpd vsftpd(c.cert, c.key);
        ASSERT_NE(vsftpd.server, nullptr);
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        // Auto again, since it is the mode with a plain fallback: a refused certificate must end
        // the session and not lead to a login in the clear.
        ftp.Tls = ftptlsAuto;
        ftp.TlsPin = c.pin;
        bool loggedIn = false;
        Login(ftp, rec, vsftpd.server->Port(), loggedIn);
        EXPECT_FALSE(loggedIn);
        ASSERT_TRUE(rec.WaitQuits(1)) << rec.Dump();
        ASSERT_EQ(rec.ErrorCodes, std::vector<FtpError>{ftpeTlsFailed}) << rec.Dump();
        EXPECT_EQ(rec.ErrorTexts[0], "The server's certificate was refused: " + std::string(c.reason) +
                                         ". SHA-256 fingerprint: " + TestCertificates::Fingerprint(c.cert));
        // AUTH alone was sent: the certificate is judged before any name or password leaves the
        // client.
        EXPECT_EQ(Sent(rec), std::vector<std::string>{"AUTH TLS"});
    }
}

// The same certificate is refused as self-signed in the test above when no pin is set. Here only
// its fingerprint is added, so the pin alone makes the difference.
TEST_F(FtpTlsRealServer, APinnedSelfSignedServerIsTrusted)
{
    TlsVsftpd vsftpd(certs.SelfSignedCert, certs.SelfSignedKey);
    ASSERT_NE(vsftpd.server, nullptr);
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    ftp.Tls = ftptlsRequired;
    ftp.TlsPin = TestCertificates::Fingerprint(certs.SelfSignedCert);
    bool loggedIn = false;
    Login(ftp, rec, vsftpd.server->Port(), loggedIn);
    EXPECT_TRUE(loggedIn) << rec.Dump();
    EXPECT_TRUE(ftp.ControlProtected());
    ftp.Quit();
    ASSERT_TRUE(rec.WaitQuits(1)) << rec.Dump();
}

}  // namespace

namespace {

TEST_F(FtpTlsRealServer, DownloadsAreWholeAndProtectedInBothModes)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    // Two servers, two data modes and four sizes give 16 downloads. The servers are started anew
    // for each pair of server and mode, and the four sizes then share them.
    for (bool vsftpd : {true, false})
    for (TDataMode mode : {TDataMode::Active, TDataMode::Passive}) {
        SCOPED_TRACE(vsftpd ? "vsftpd" : "pyftpdlib");
        SCOPED_TRACE(mode == TDataMode::Active ? "active" : "passive");
        TlsVsftpd tlsVsftpd(certs.ServerCert, certs.ServerKey);
        ASSERT_NE(tlsVsftpd.server, nullptr);
        TempFolder pyRoot;
        std::string why;
        std::unique_ptr<RealFtpServer> py;
        // In the vsftpd rounds this pointer stays null, so its port may be read only where the
        // flag chooses pyftpdlib, as the call further down does.
        if (!vsftpd) {
            py = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), pyRoot.Path(), "tester",
                                               "pw-x", &why, false, certs.ServerCert, certs.ServerKey);
            ASSERT_NE(py, nullptr) << why;
        }
        const std::string root = vsftpd ? tlsVsftpd.root : pyRoot.Path();
        struct Case {
            const char* name;
            std::size_t size;
        };
        // The sizes pick the edges: no data at all, a single byte, one byte over 2048, and
        // 10485760 bytes, which need many reads.
        for (const Case& c : {Case{"empty", 0}, Case{"one", 1}, Case{"odd", 2049}, Case{"big", 10 * 1024 * 1024}}) {
            SCOPED_TRACE(c.name);
            const std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size + 7));
            // The folder is opened for each file because the previous round left it read-only for
            // vsftpd, which would refuse the anonymous login otherwise.
            chmod(root.c_str(), 0755);
            WriteFile(root + "/" + c.name + ".bin", content);
            if (vsftpd)
                chmod(root.c_str(), 0555);
            TempFolder out;
            TFtpProbe ftp;
            FtpRecorder rec(ftp);
            ftp.DataMode = mode;
            Retrieve(ftp, rec,
                     {ftptlsRequired, vsftpd ? "anonymous" : "tester", vsftpd ? "" : "pw-x",
                      vsftpd ? tlsVsftpd.server->Port() : py->Port(), out / "got.bin", std::string(c.name) + ".bin"});
            // The fatal check in the helper returned only from the helper. Without this test the
            // loop would go on to judge a session that had not ended.
            if (HasFatalFailure())
                return;
            EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
            EXPECT_TRUE(ftp.Success());
            EXPECT_TRUE(ftp.ControlProtected());
            // Compared inside EXPECT_TRUE so that a mismatch prints a short failure and not up to
            // 10 MB of binary data.
            EXPECT_TRUE(FileText(ftp.LocalFile) == content);
            EXPECT_EQ(Judge(ftp.TransferSeen()).kind, TTransferOutcome::Complete);
        }
    }
}

}  // namespace

namespace {

// pyftpdlib's TLS handler with a login and password, behind a relay that
// records what crosses the wire of the control connection.
TEST_F(FtpTlsRealServer, ThePasswordNeverCrossesTheWireInTheClearUnlessTlsIsOff)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    const std::string secret = "pw-Zq81x";
    struct Case {
        TFtpTls mode;
        bool tlsServer;
        bool passwordSeen;
        bool arrives;
    };
    // The off row is the control: it proves that the relay records the login and that the search
    // finds a password in the clear. Without it the two protected rows could pass on a relay that
    // saw nothing useful.
    for (const Case& c : {Case{ftptlsRequired, true, false, true}, Case{ftptlsAuto, true, false, true},
                          Case{ftptlsOff, false, true, true}}) {
        SCOPED_TRACE(c.mode);
        TempFolder root;
        const std::string content = RandomBytes(4096, 11);
        WriteFile(root / "f.bin", content);
        std::string why;
        auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root.Path(), "tester",
                                                    secret, &why, false, c.tlsServer ? certs.ServerCert : "",
                                                    c.tlsServer ? certs.ServerKey : "");
        ASSERT_NE(server, nullptr) << why;
        RecordingRelay relay(server->Port());
        ASSERT_NE(relay.Port(), 0);
        TempFolder out;
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        // The client is given the relay's port and not the server's; otherwise the login would go
        // past the recording.
        Retrieve(ftp, rec, {c.mode, "tester", secret, relay.Port(), out / "got.bin", "f.bin"});
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
        // The existence test comes first, so a missing file counts as not arrived and is not
        // opened for reading.
        EXPECT_EQ(FileExists(ftp.LocalFile) && FileText(ftp.LocalFile) == content, c.arrives);
        const std::string seen = relay.Seen();
        // An empty recording would satisfy both searches of the protected rows, so it is ruled out
        // first.
        EXPECT_FALSE(seen.empty());
        EXPECT_EQ(seen.find(secret) != std::string::npos, c.passwordSeen);
        EXPECT_EQ(seen.find("USER tester") != std::string::npos, c.passwordSeen);
    }
}

}  // namespace

namespace {

TEST(FtpTlsSession, WithTlsOffAnFtpsLinkIsRefusedAsTheDesignRefusesIt)
{
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    ftp.Tls = ftptlsOff;
    ftp.Ftp_URL = "ftps://127.0.0.1/f.bin";
    ftp.RetrieveURL();
    // No server runs in this test and no quit is awaited. The short pump gives late events time to
    // arrive, so that a second error would show up in the exact list below.
    PumpFor(100);
    EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{ftpeBadURL}) << rec.Dump();
    EXPECT_FALSE(ftp.Busy());
}

// vsftpd with implicit TLS: TLS from the first byte, the greeting inside.
TEST_F(FtpTlsRealServer, AnFtpsLinkSpeaksTlsFromTheFirstByteWhateverTheMode)
{
    // Both modes must behave alike, because here the link's scheme decides that TLS starts at once
    // and there is no AUTH to be accepted or refused.
    for (TFtpTls mode : {ftptlsAuto, ftptlsRequired}) {
        SCOPED_TRACE(mode);
        TempFolder folder;
        const std::string root = folder / "root";
        mkdir(root.c_str(), 0755);
        const std::string content = RandomBytes(70000, 5);
        WriteFile(root + "/f.bin", content);
        chmod(root.c_str(), 0555);
        std::string why;
        auto server = RealFtpServer::StartVsftpd(
            "127.0.0.1", RealFtpServer::FreePort(), root, &why, false, false,
            RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey) + "implicit_ssl=YES\n");
        ASSERT_NE(server, nullptr) << why;
        TempFolder out;
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ftp.Tls = mode;
        ftp.UserName = "anonymous";
        ftp.UserPassword = "";
        ftp.SetFtpPort(21);   // the link's port wins
        ftp.TimeOutIdle = 20;
        ftp.LocalFile = out / "got.bin";
        ftp.Ftp_URL = "ftps://127.0.0.1:" + std::to_string(server->Port()) + "/f.bin";
        ftp.RetrieveURL();
        ASSERT_TRUE(rec.WaitQuits(1, 30000)) << rec.Dump();
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
        EXPECT_TRUE(FileText(ftp.LocalFile) == content);
        std::vector<std::string> sent = Sent(rec);
        // Fatal, because the next check takes an iterator four places in, which needs at least
        // that many entries.
        ASSERT_GE(sent.size(), 4u) << rec.Dump();
        // USER comes first, so no AUTH TLS was sent. Only the opening four commands are compared;
        // those of the transfer itself are left out.
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
                  (std::vector<std::string>{"USER anonymous", "PBSZ 0", "PROT P", "SYST"}));
    }
}

}  // namespace

namespace {

// A protected store: the file inside TLS, then the TLS close.
TEST_F(FtpTlsRealServer, AStoreGoesInsideTlsAndArrivesWhole)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    // Six stores in all. Size 0 matters because the connection then carries no file data, yet the
    // empty file must still appear on the server.
    for (TDataMode mode : {TDataMode::Active, TDataMode::Passive})
    for (std::size_t size : {std::size_t{0}, std::size_t{2049}, std::size_t{3 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        SCOPED_TRACE(mode == TDataMode::Active ? "active" : "passive");
        TempFolder root, local;
        std::string why;
        auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root.Path(), "tester",
                                                    "pw-x", &why, true, certs.ServerCert, certs.ServerKey);
        ASSERT_NE(server, nullptr) << why;
        const std::string content = RandomBytes(size, 31);
        WriteFile(local / "up.bin", content);
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ftp.Tls = ftptlsRequired;
        ftp.UserName = "tester";
        ftp.UserPassword = "pw-x";
        ftp.SetFtpPort(server->Port());
        ftp.TimeOutIdle = 20;
        ftp.LocalFile = local / "up.bin";
        ftp.Ftp_URL = "ftp://127.0.0.1/up.bin";
        ftp.DataMode = mode;
        bool stored = false;
        // Success is read inside the event, while the store is being reported. The flag stays
        // false if the event does not come at all, so the one check below covers both failures.
        ftp.OnFileStored = [&](TObject*) { stored = ftp.Success(); };
        ftp.StoreURL();
        ASSERT_TRUE(rec.WaitQuits(1, 30000)) << rec.Dump();
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
        EXPECT_TRUE(stored) << rec.Dump();
        EXPECT_TRUE(ftp.ControlProtected());
        // This reads the file in the server's own folder, so it checks what was written there and
        // not what the client believes it sent. The message gives the size only, to keep the
        // content out of the output.
        EXPECT_TRUE(FileText(root / "up.bin") == content) << "size " << FileText(root / "up.bin").size();
    }
}

}  // namespace

namespace {

// pyftpdlib ending its data connections without the TLS close: every byte
// came, yet the end may be an attacker's, so the retrieve fails and its file
// goes.
TEST_F(FtpTlsRealServer, ADataStreamWithoutTheTlsCloseFailsTheRetrieve)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    // The second round differs only in the last argument of the server's start. It shows that the
    // same file and login work with a proper close, so the failure of the first round is due to
    // the missing one.
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "proper close");
        TempFolder root, out;
        const std::string content = RandomBytes(100000, 41);
        WriteFile(root / "f.bin", content);
        std::string why;
        auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root.Path(), "tester",
                                                    "pw-x", &why, false, certs.ServerCert, certs.ServerKey, cut);
        ASSERT_NE(server, nullptr) << why;
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ftp.Tls = ftptlsRequired;
        ftp.UserName = "tester";
        ftp.UserPassword = "pw-x";
        ftp.SetFtpPort(server->Port());
        ftp.TimeOutIdle = 20;
        ftp.LocalFile = out / "got.bin";
        ftp.Ftp_URL = "ftp://127.0.0.1/f.bin";
        ftp.RetrieveURL();
        ASSERT_TRUE(rec.WaitQuits(1, 30000)) << rec.Dump();
        if (cut) {
            ASSERT_EQ(rec.ErrorCodes, std::vector<FtpError>{ftpeTlsFailed}) << rec.Dump();
            EXPECT_EQ(rec.ErrorTexts[0], "The TLS connection was cut short (no TLS close from the server)");
            EXPECT_FALSE(ftp.Success());
            EXPECT_FALSE(FileExists(ftp.LocalFile));
        } else {
            EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
            EXPECT_TRUE(FileText(ftp.LocalFile) == content);
        }
    }
}

}  // namespace

namespace {

// vsftpd offering TLS without forcing it on anonymous logins: auto and
// required still log in and fetch inside TLS, off as the design does.
TEST_F(FtpTlsRealServer, AnonymousLoginsWhereTlsIsOnlyOfferedAreProtectedUnlessTlsIsOff)
{
    TempFolder folder;
    const std::string root = folder / "root";
    mkdir(root.c_str(), 0755);
    const std::string content = RandomBytes(50000, 61);
    WriteFile(root + "/f.bin", content);
    chmod(root.c_str(), 0555);
    std::string why;
    // The final false of the TLS settings is what makes TLS optional here. One server then takes
    // all three modes in turn, so the differences below come from the client alone.
    auto server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why, false, false,
                                             RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey, false));
    ASSERT_NE(server, nullptr) << why;
    for (TFtpTls mode : {ftptlsAuto, ftptlsRequired, ftptlsOff}) {
        SCOPED_TRACE(mode);
        TempFolder out;
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ftp.Tls = mode;
        ftp.DataMode = TDataMode::Passive;
        ftp.UserName = "anonymous";
        ftp.UserPassword = "";
        ftp.SetFtpPort(server->Port());
        ftp.TimeOutIdle = 20;
        ftp.LocalFile = out / "got.bin";
        ftp.Ftp_URL = "ftp://127.0.0.1/f.bin";
        ftp.RetrieveURL();
        ASSERT_TRUE(rec.WaitQuits(1, 30000)) << rec.Dump();
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
        EXPECT_TRUE(FileText(ftp.LocalFile) == content);
        // This server would also accept a plain login, so protection in the auto and required
        // rounds is the client's own choice.
        EXPECT_EQ(ftp.ControlProtected(), mode != ftptlsOff);
        // Read after the session has ended, so the component has to keep the state of its last
        // data connection until then.
        EXPECT_EQ(ftp.DataTls().Protected(), mode != ftptlsOff);
        EXPECT_EQ(rec.Has("sent: PROT P\r\n"), mode != ftptlsOff) << rec.Dump();
    }
}

}  // namespace
