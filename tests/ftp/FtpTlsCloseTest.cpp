// The ends of a protected control connection, against a small FTP server
// speaking implicit TLS (ftps://) on the test's own loop: after the reply
// to QUIT we send our TLS close, and however the server then ends the
// connection the session ends normally; a control connection cut short
// without the TLS close before that is no success.
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/tls/TlsTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// One client connection: the greeting once TLS is up, then a reply per
// command line from `answer` (which may also end the connection).
struct TlsFtpPeer {
    explicit TlsFtpPeer(const TestCertificates& certs) : server({certs.ServerCert, certs.ServerKey}) {}
    // Takes one step per pump pass and never loops for input: without a connection it tries one
    // accept and returns, to be called again by Run. Since conn is kept after a close, a second
    // client connection would not be served.
    void Service()
    {
        if (!conn)
            conn = server.Accept(0);
        if (!conn || closed)
            return;
        conn->Service();
        if (conn->HandshakeDone() && !greeted) {
            greeted = true;
            Reply("220 ready\r\n");
        }
        // One read may hold several lines or part of one. With "USER a\r\nPA" received, the end is
        // found at 6, parsed becomes 8, and "PA" stays until its line end arrives.
        for (;;) {
            const std::size_t end = conn->received.find("\r\n", parsed);
            if (end == std::string::npos || closed)
                break;
            const std::string line = conn->received.substr(parsed, end - parsed);
            parsed = end + 2;
            // Recorded before the answer runs, so a command whose answer cuts the connection is
            // still the last entry.
            commands.push_back(line);
            answer(line);
        }
    }
    void Reply(const std::string& text)
    {
        // Written out before returning, because an answer may close TCP right after its reply.
        conn->Send(text);
        conn->WriteWire();
    }
    void CloseTcp()
    {
        conn->CloseTcp();
        closed = true;
    }
    void ResetTcp()
    {
        conn->ResetTcp();
        closed = true;
    }
    // The usual answers of a login and of the commands before a transfer.
    bool Usual(const std::string& line)
    {
        // A match is a prefix at position 0, so "USER anonymous" meets "USER". On false nothing
        // has been sent, and the caller must answer.
        for (const auto& [command, reply] : std::vector<std::pair<std::string, std::string>>{
                 {"USER", "331 password\r\n"},
                 {"PASS", "230 in\r\n"},
                 {"PBSZ", "200 ok\r\n"},
                 {"PROT", "200 ok\r\n"},
                 {"SYST", "215 UNIX Type: L8\r\n"}}) {
            if (line.rfind(command, 0) == 0) {
                Reply(reply);
                return true;
            }
        }
        return false;
    }

    TlsTestServer server;
    std::unique_ptr<TlsServerConnection> conn;
    // Must be set before the first command arrives: calling an empty std::function throws.
    std::function<void(const std::string&)> answer;
    std::vector<std::string> commands;
    // Offset in conn->received of the first byte not yet taken as a line; the buffer itself is not
    // trimmed here.
    std::size_t parsed = 0;
    bool greeted = false;
    bool closed = false;
};

class FtpTlsClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.Ok) << certs.Why;
        certs.TrustCa();
    }
    void Prepare(TFtp& f)
    {
        f.UserName = "anonymous";
        f.UserPassword = "secret";
        f.Tls = ftptlsRequired;
        f.TimeOutIdle = 20;
        // The folder belongs to the fixture, so all cases of one test share this path.
        f.LocalFile = out / "got.bin";
    }
    std::string Link(const TlsFtpPeer& peer, const std::string& path) const
    {
        return "ftps://127.0.0.1:" + std::to_string(peer.server.Port()) + path;
    }
    // The peer moves only inside this wait. It is serviced before the condition is asked, so the
    // condition sees what this pass brought.
    bool Run(TlsFtpPeer& peer, const std::function<bool()>& until, int timeoutMs = 10000)
    {
        return PumpUntil(
            [&] {
                peer.Service();
                return until();
            },
            timeoutMs);
    }

    const TestCertificates& certs = TestCertificates::Get();
    TempFolder out;
};

// Each case logs in without a transfer, quits and ends the connection its own way; the checks
// after that are the same for all four.
TEST_F(FtpTlsClose, AfterTheQuitReplyOurTlsCloseGoesOutAndAnyEndOfTheServerIsANormalEnd)
{
    enum class End { TlsCloseThenTcp, TcpOnly, Reset, TcpAtOnce };
    struct Case {
        const char* name;
        End end;
    };
    for (const Case& c : {Case{"the server's TLS close, then TCP", End::TlsCloseThenTcp},
                          Case{"TCP without the server's TLS close", End::TcpOnly},
                          Case{"a reset after our TLS close", End::Reset},
                          Case{"TCP at once after the reply, before ours can come", End::TcpAtOnce}}) {
        SCOPED_TRACE(c.name);
        TlsFtpPeer peer(certs);
        ASSERT_TRUE(peer.server.Ok()) << peer.server.error;
        bool quitSeen = false;
        peer.answer = [&](const std::string& line) {
            if (peer.Usual(line))
                return;
            if (line == "QUIT") {
                quitSeen = true;
                peer.Reply("221 bye\r\n");
                // Closing inside the answer leaves the client no turn between the reply and the
                // end of TCP.
                if (c.end == End::TcpAtOnce)
                    peer.CloseTcp();
                return;
            }
            peer.Reply("500 what\r\n");
        };
        TFtpProbe ftp;
        FtpRecorder r(ftp);
        Prepare(ftp);
        bool loggedIn = false;
        ftp.OnLoggedIn = [&](TObject*) { loggedIn = true; };
        ftp.Ftp_URL = Link(peer, "/");
        ftp.ConnectURL();
        // An early end of the session also stops the wait, so a failed login shows at once and not
        // after the full timeout; the next check tells the two apart.
        ASSERT_TRUE(Run(peer, [&] { return loggedIn || r.Quits > 0; })) << r.Dump();
        ASSERT_TRUE(loggedIn) << r.Dump();
        ftp.Quit();
        ASSERT_TRUE(Run(peer, [&] { return quitSeen; })) << r.Dump();
        // Left out for TcpAtOnce: the peer is already closed, Service reads nothing more, and the
        // wait could only time out.
        if (c.end != End::TcpAtOnce) {
            // Our TLS close comes while the connection is still open.
            ASSERT_TRUE(Run(peer, [&] { return peer.conn->CloseNotifyReceived(); })) << r.Dump();
            EXPECT_FALSE(peer.conn->PeerClosed());
            // Sending our TLS close is not yet the end: the report comes only once the server has
            // ended the connection.
            EXPECT_EQ(r.Quits, 0);
            if (c.end == End::TlsCloseThenTcp) {
                peer.conn->CloseNotify();
                peer.conn->WriteWire();
            }
            if (c.end == End::Reset)
                peer.ResetTcp();
            else
                peer.CloseTcp();
        }
        ASSERT_TRUE(Run(peer, [&] { return r.Quits > 0; })) << r.Dump();
        // The wait above stops at the first quit report; this gives a second one, or a late error,
        // time to show.
        PumpFor(50);
        EXPECT_TRUE(r.ErrorCodes.empty()) << r.Dump();
        EXPECT_EQ(r.Quits, 1);
        EXPECT_TRUE(r.Has("disconnected: Disconnected")) << r.Dump();
        // No AUTH TLS here, as TLS is up before the greeting. The exact list also catches any
        // command answered with 500.
        EXPECT_EQ(peer.commands, (std::vector<std::string>{"USER anonymous", "PASS secret", "PBSZ 0", "PROT P",
                                                           "SYST", "QUIT"}));
    }
}

// Cut short before the reply to QUIT: whatever was under way is no success.
TEST_F(FtpTlsClose, AControlConnectionCutShortDuringTheSessionIsNoSuccess)
{
    for (const char* at : {"PASS", "TYPE I", "RETR /f.bin"}) {
        SCOPED_TRACE(at);
        TlsFtpPeer peer(certs);
        ASSERT_TRUE(peer.server.Ok()) << peer.server.error;
        peer.answer = [&](const std::string& line) {
            // Asked before Usual, which would otherwise accept PASS.
            if (line.rfind(at, 0) == 0) {
                peer.CloseTcp();   // no TLS close
                return;
            }
            if (peer.Usual(line))
                return;
            // Three bytes are announced, but this peer never opens a data connection, so none can
            // arrive.
            if (line.rfind("SIZE", 0) == 0)
                peer.Reply("213 3\r\n");
            else if (line == "EPSV" || line == "PASV")
                peer.Reply("500 no passive here\r\n");
            else
                peer.Reply("200 ok\r\n");
        };
        TFtpProbe f;
        FtpRecorder r(f);
        Prepare(f);
        f.DataMode = TDataMode::Active;
        bool received = false;
        // Stays false both when the event never comes and when it comes without success.
        f.OnFileReceived = [&](TObject*) { received = f.Success(); };
        f.Ftp_URL = Link(peer, "/f.bin");
        f.RetrieveURL();
        ASSERT_TRUE(Run(peer, [&] { return r.Quits > 0; }, 15000)) << r.Dump();
        PumpFor(50);
        EXPECT_EQ(r.Quits, 1);
        EXPECT_FALSE(received) << r.Dump();
        EXPECT_FALSE(f.Success()) << r.Dump();
        EXPECT_FALSE(FileExists(f.LocalFile));
        EXPECT_NE(Judge(f.TransferSeen()).kind, TTransferOutcome::Complete);
        // Proves the cut came at the intended command: for "PASS" the last line is "PASS secret".
        EXPECT_EQ(peer.commands.back().rfind(at, 0), 0u);
    }
}

}  // namespace
