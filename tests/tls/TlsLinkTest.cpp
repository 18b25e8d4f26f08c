// The TLS link over real loopback sockets against a TLS server driven on the
// same loop: the handshake, records split byte by byte, proper and cut-short
// ends, refused certificates, pins, old versions and session reuse.
#include "tls/TlsLink.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Pump.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/tls/TlsTestServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace nettest;

// The link's events as lines, and what it received.
struct LinkEvents {
    // The handlers hold the addresses of this object and of the link, so neither may move or go
    // while events can still come. Assigning a fresh LinkEvents over this one keeps the address
    // and empties the records.
    void Attach(TTlsLink& link)
    {
        link.OnHandshake = [this](TObject*) { lines.push_back("handshake"); };
        link.OnRead = [this, &link](TObject*) {
            ++reads;
            char buffer[readSize];
            for (;;) {
                const std::int32_t n = link.Receive(buffer, readSize);
                data.append(buffer, static_cast<std::size_t>(n));
                // With drain set, the loop goes on until Receive has nothing more to give; without
                // it one buffer is taken per event and the rest is left in the link.
                if (n == 0 || !drain)
                    break;
            }
        };
        link.OnClose = [this](TObject*) { lines.push_back("close"); };
        // The code's name becomes part of the line, as in "failure tlseTruncated", so a test can
        // compare the kind of failure and its place in the order of events at once.
        link.OnFailure = [this, &link](TObject*) { lines.push_back(std::string("failure ") + TlsErrorName(link.Error().Code)); };
    }
    // Compares whole lines, not beginnings.
    bool Has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    static constexpr std::int32_t readSize = 2048;
    // Cleared by the test that checks that a partly read link raises OnRead again.
    bool drain = true;
    int reads = 0;
    std::string data;
    std::vector<std::string> lines;
};

// Client and server share one thread: the message loop runs the client's socket and link, and
// Drive gives the server its turn. The link refers to the socket and is declared after it, so it
// is destroyed first.
class TlsLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Done before the tests start their links, so the test CA is already in place when they
        // verify. When the certificates could not be made this does nothing, and SetUp fails each
        // test with the reason.
        const TestCertificates& c = TestCertificates::Get();
        if (c.Ok)
            c.TrustCa();
    }
    void SetUp() override
    {
        ASSERT_TRUE(certs.Ok) << certs.Why;
        ASSERT_TRUE(socket.StartWinsock());
        events.Attach(link);
    }
    void TearDown() override { socket.Close(); }

    // Connects the client socket to `server` and takes the connection.
    void Connect(TlsTestServer& server)
    {
        // A failed ASSERT in here leaves this helper, not the calling test.
        ASSERT_TRUE(server.Ok()) << server.error;
        bool connected = false;
        socket.OnConnect = [&](TObject*) { connected = true; };
        AimAtLoopback(socket, server.Port());
        socket.CreateSocket();
        socket.Connect();
        ASSERT_TRUE(PumpUntil([&] { return connected; }));
        ASSERT_EQ(socket.LastError, 0);
        // The kernel completes the TCP connection before the server accepts it, so waiting for the
        // client's OnConnect first does not deadlock the single thread.
        peer = server.Accept();
        ASSERT_NE(peer, nullptr);
    }
    // Runs the server until `pred` holds (bounded).
    bool Drive(const std::function<bool()>& pred, int timeoutMs = 5000)
    {
        // `peer` is looked up anew on each round, so a test may put another connection there and
        // drive that one instead. It must not be null. The server is serviced before `pred` is
        // asked, so the answer takes in what has just arrived.
        return PumpUntil(
            [&] {
                peer->Service();
                return pred();
            },
            timeoutMs);
    }
    TTlsClientOptions Options(const std::string& host = "localhost")
    {
        // Sets just the host name to verify; a test adds a pin, a CA file or a session to resume.
        // The default "localhost" is among the names of the server certificate.
        TTlsClientOptions o;
        o.Host = host;
        return o;
    }
    TlsServerOptions Signed() { return {certs.ServerCert, certs.ServerKey}; }

    // The same object for the whole process, so the openssl commands are not run again for each
    // test.
    const TestCertificates& certs = TestCertificates::Get();
    TOrvelSocket socket;
    TTlsLink link{socket};
    LinkEvents events;
    // The server's end of the current connection; Connect replaces it.
    std::unique_ptr<TlsServerConnection> peer;
};

TEST_F(TlsLinkTest, HandshakeThenBytesBothWaysInEachVersion)
{
    struct Case {
        int version;
        const char* name;
        const char* host;
    };
    // The third row has the same version as the second but an address for a host, so it checks the
    // match against the certificate's IP entry rather than its DNS name.
    for (const Case& c : {Case{TLS1_2_VERSION, "TLSv1.2", "localhost"}, Case{TLS1_3_VERSION, "TLSv1.3", "localhost"},
                          Case{TLS1_3_VERSION, "TLSv1.3", "127.0.0.1"}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.host);
        TlsServerOptions o = Signed();
        // With both bounds equal the server can agree to nothing but this version, so the
        // handshake cannot quietly settle on another one.
        o.MinVersion = o.MaxVersion = c.version;
        TlsTestServer server(o);
        Connect(server);
        // The link and its events serve all passes of the loop. A "handshake" left from the pass
        // before would end the wait below at once.
        events = LinkEvents{};
        events.Attach(link);
        ASSERT_TRUE(link.StartClient(Options(c.host))) << link.Error().Text;
        EXPECT_EQ(link.State(), tlsHandshaking);
        // Nothing moves before the handshake ends.
        EXPECT_EQ(link.Send("early", 5), 0);
        ASSERT_TRUE(Drive([&] { return events.Has("handshake"); }));
        EXPECT_EQ(link.State(), tlsOpen);
        EXPECT_TRUE(link.Protected());
        EXPECT_EQ(link.Version(), c.name);
        // The expected value comes from the openssl command, so the link's own digest and its
        // formatting are checked against an independent one.
        EXPECT_EQ(link.PeerFingerprint(), TestCertificates::Fingerprint(certs.ServerCert));
        EXPECT_FALSE(link.Error());

        ASSERT_EQ(link.Send("USER anonymous\r\n", 16), 16);
        ASSERT_TRUE(Drive([&] { return peer->received == "USER anonymous\r\n"; }));

        // More than the link holds at once, in many records.
        const std::string payload = RandomBytes(300 * 1024, 1);
        // 300 * 1024 is 307200 bytes; a TLS record carries at most 16384 bytes of plain text, so
        // this takes at least 19 records.
        peer->Send(payload);
        // Waits for at least the size, so surplus bytes show up as a mismatch in the next check
        // and not as a timeout.
        ASSERT_TRUE(Drive([&] { return events.data.size() >= payload.size(); }));
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300 KB of random bytes.
        EXPECT_TRUE(events.data == payload);
        // The counter is of encrypted bytes: the handshake and the record headers and tags come on
        // top of the payload.
        EXPECT_GT(link.BytesFromSocket(), static_cast<std::int64_t>(payload.size()));
        EXPECT_EQ(events.lines, std::vector<std::string>{"handshake"});
        socket.Close();
        // Back to the plain state, from which the next pass can call StartClient on the same link.
        link.Reset();
        EXPECT_EQ(link.State(), tlsPlain);
    }
}

// A server that asks for a new handshake in the middle of the connection
// and never completes it: the failure says so, not an OpenSSL code.
TEST_F(TlsLinkTest, ARenegotiationThatDoesNotEndSaysWhatFailed)
{
    TlsServerOptions o = Signed();
    // TLS 1.3 has no renegotiation, so the server is held to 1.2.
    o.MinVersion = o.MaxVersion = TLS1_2_VERSION;
    TlsTestServer server(o);
    Connect(server);
    ASSERT_TRUE(link.StartClient(Options())) << link.Error().Text;
    ASSERT_TRUE(Drive([&] { return events.Has("handshake"); }));
    // Taken before the request goes out; a higher count later is the sign that the client has read
    // it.
    const std::int64_t before = link.BytesFromSocket();
    peer->Renegotiate();
    peer->Service();
    // The client has taken the request and answered; the server is not
    // driven any more, so the new handshake never ends.
    ASSERT_TRUE(PumpUntil([&] { return link.BytesFromSocket() > before; }));
    PumpFor(100);
    // This write meets the unfinished handshake and brings out the failure that the test is about.
    link.Send("NOOP\r\n", 6);
    // Waits for whatever follows "handshake", so a wrong failure or a close is reported by the
    // comparison below instead of running into the timeout.
    ASSERT_TRUE(PumpUntil([&] { return !events.lines.empty() && events.lines.back() != "handshake"; }));
    EXPECT_EQ(events.lines.back(), "failure tlseProtocol");
    EXPECT_EQ(link.Error().Text,
              "TLS error: the server started a new handshake (renegotiation) while data was being sent");
}

TEST_F(TlsLinkTest, RecordsSplitIntoSingleBytesStillMakeTheStream)
{
    TlsTestServer server(Signed());
    Connect(server);
    ASSERT_TRUE(link.StartClient(Options()));
    const std::string payload = RandomBytes(5000, 2);
    bool sent = false;
    // Every byte of the server reaches the link alone: the next one leaves
    // only once the link has taken the one before.
    auto oneByOne = [&] {
        // With false the server's output is held back, and the test lets it out itself through
        // WriteWire.
        peer->Service(false);
        // The payload and the TLS close are queued together, once, after the client's handshake,
        // so the stream's end is cut into single bytes as well.
        if (events.Has("handshake") && !sent) {
            peer->Send(payload);
            peer->CloseNotify();
            sent = true;
        }
        // Equal counts mean that the link has taken what was written so far. With 41 bytes written
        // and 40 taken nothing is sent; once the link has 41, byte 42 goes out.
        if (peer->WireSize() > 0 && link.BytesFromSocket() == peer->wireWritten)
            peer->WriteWire(1);
        return events.Has("close") || events.Has("failure");
    };
    // Every byte needs its own turn of the loop, handshake included, hence a bound longer than the
    // usual 5000 ms.
    ASSERT_TRUE(PumpUntil(oneByOne, 20000));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"handshake", "close"}));
    EXPECT_TRUE(events.data == payload);
    EXPECT_TRUE(link.CloseNotifyReceived());
    // One read per byte: the link saw them apart.
    EXPECT_EQ(link.BytesFromSocket(), peer->wireWritten);
    // The payload alone is 5000 bytes, and the handshake and the records' overhead come on top.
    EXPECT_GT(peer->wireWritten, 5000);
}

// A TCP close can come from anywhere on the path, so it proves nothing about the data being whole.
// A link that took it for a normal end would pass off a cut file as complete.
TEST_F(TlsLinkTest, TheEndIsProperOnlyWithTheTlsClose)
{
    struct Case {
        const char* name;
        bool closeNotify;
        std::size_t cut;   // bytes of the last record's wire held back
        const char* end;
        // 3000 bytes of `first`, plus 1000 of `last` where that arrives whole. A record cut short
        // cannot be authenticated, so none of its bytes are handed over: 3000 in the third case,
        // although part of `last` did cross.
        std::size_t delivered;
    };
    const std::string first = RandomBytes(3000, 3);
    const std::string last = RandomBytes(1000, 4);
    for (const Case& c : {Case{"TLS close, then TCP close", true, 0, "close", 4000},
                          Case{"TCP close between records", false, 0, "failure tlseTruncated", 3000},
                          Case{"TCP close inside a record", false, 500, "failure tlseTruncated", 3000}}) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(Signed());
        Connect(server);
        events = LinkEvents{};
        events.Attach(link);
        ASSERT_TRUE(link.StartClient(Options()));
        ASSERT_TRUE(Drive([&] { return events.Has("handshake"); }));
        peer->Send(first);
        // `first` must be in before the end is staged, so that the count delivered later depends
        // on `last` alone.
        ASSERT_TRUE(Drive([&] { return events.data.size() == first.size(); }));
        if (c.closeNotify) {
            peer->Send(last);
            peer->CloseNotify();
            peer->WriteWire();
        } else if (c.cut > 0) {
            peer->Service(false);
            peer->Send(last);
            // Keeps the unsigned subtraction below from wrapping round.
            ASSERT_GT(peer->WireSize(), c.cut);
            // Holds back the final 500 bytes of the record; CloseTcp then ends the connection with
            // them unsent.
            peer->WriteWire(peer->WireSize() - c.cut);
        }
        peer->CloseTcp();
        ASSERT_TRUE(PumpUntil([&] { return events.Has("close") || events.Has("failure tlseTruncated"); }));
        // Time for a stray second event, such as a close after the failure, to turn up in the
        // lines compared next.
        PumpFor(50);
        EXPECT_EQ(events.lines, (std::vector<std::string>{"handshake", c.end}));
        EXPECT_EQ(events.data.size(), c.delivered);
        EXPECT_TRUE(events.data == (first + last).substr(0, c.delivered));
        EXPECT_EQ(link.CloseNotifyReceived(), c.closeNotify);
        if (!c.closeNotify) {
            EXPECT_EQ(link.State(), tlsFailed);
            EXPECT_EQ(link.Error().Text, "The TLS connection was cut short (no TLS close from the server)");
        } else {
            EXPECT_EQ(link.State(), tlsEnded);
            EXPECT_FALSE(link.Error());
        }
        socket.Close();
        link.Reset();
        // Drops the server's end while the server object, which is local to this pass, still
        // exists.
        peer.reset();
    }
}

// Our own end: Shutdown sends the TLS close after what was sent; the peer
// reads it as a proper close (SSL_ERROR_ZERO_RETURN), then the TCP close.
TEST_F(TlsLinkTest, ShutdownSendsTheTlsCloseTheServerReadsBeforeTheTcpClose)
{
    TlsTestServer server(Signed());
    Connect(server);
    ASSERT_TRUE(link.StartClient(Options()));
    ASSERT_TRUE(Drive([&] { return events.Has("handshake"); }));
    // Queued before the TLS close and not waited for; the check of peer->received shows that
    // Shutdown does not overtake it.
    ASSERT_EQ(link.Send("QUIT\r\n", 6), 6);
    EXPECT_FALSE(link.ShutdownSent());
    link.Shutdown();
    EXPECT_TRUE(link.ShutdownSent());
    // The stream takes nothing after it.
    EXPECT_EQ(link.Send("NOOP\r\n", 6), 0);
    ASSERT_TRUE(Drive([&] { return peer->CloseNotifyReceived(); }));
    EXPECT_EQ(peer->received, "QUIT\r\n");
    // Shutdown ends the TLS stream and leaves TCP open, so the server's own close can still come
    // back.
    EXPECT_FALSE(peer->PeerClosed());
    // The server answers with its own close: a proper end on our side.
    peer->CloseNotify();
    // The close message must be written before TCP is closed, or the client would report a
    // truncated connection.
    peer->WriteWire();
    peer->CloseTcp();
    ASSERT_TRUE(PumpUntil([&] { return events.Has("close") || events.Has("failure tlseTruncated"); }));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"handshake", "close"}));
    EXPECT_FALSE(link.Error());
}

TEST_F(TlsLinkTest, TheTcpCloseAfterShutdownFollowsTheTlsClose)
{
    TlsTestServer server(Signed());
    Connect(server);
    ASSERT_TRUE(link.StartClient(Options()));
    ASSERT_TRUE(Drive([&] { return events.Has("handshake"); }));
    link.Shutdown();
    // Closing the socket with the TLS close still waiting in the link would lose it, and the
    // server would see a bare TCP end.
    ASSERT_TRUE(PumpUntil([&] { return !link.SendPending(); }));
    socket.Close();
    ASSERT_TRUE(Drive([&] { return peer->PeerClosed(); }));
    EXPECT_TRUE(peer->CloseNotifyBeforeEof());
    EXPECT_FALSE(peer->Failed());
}

TEST_F(TlsLinkTest, RefusedCertificatesNameTheReasonAndTheFingerprint)
{
    struct Case {
        const char* name;
        std::string cert, key, host, pin;
        TTlsErrorCode code;
        const char* reason;
    };
    // 64 hex digits make a well-formed SHA-256 value, so this pin gets past the check of its form
    // and fails at the comparison with the certificate.
    const std::string wrongPin(64, 'a');
    // The first two rows fail on the chain, the next two on the name although the chain is good.
    // In the last row chain and name are both good and the pin alone refuses: a pin is not a
    // second way in beside the CA.
    const std::vector<Case> cases = {
        {"unknown CA", certs.StrangerCert, certs.StrangerKey, "localhost", "", tlseUntrusted,
         "unable to get local issuer certificate"},
        {"self-signed", certs.SelfSignedCert, certs.SelfSignedKey, "nas.local", "", tlseUntrusted,
         "self-signed certificate"},
        {"wrong host name", certs.ServerCert, certs.ServerKey, "ftp.example.org", "", tlseHostName,
         "it is not for ftp.example.org"},
        {"wrong address", certs.ServerCert, certs.ServerKey, "127.0.0.2", "", tlseHostName, "it is not for 127.0.0.2"},
        {"wrong pin", certs.SelfSignedCert, certs.SelfSignedKey, "nas.local", wrongPin, tlsePin,
         "it is not the trusted one"},
        {"wrong pin on a trusted server", certs.ServerCert, certs.ServerKey, "localhost", wrongPin, tlsePin,
         "it is not the trusted one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server({c.cert, c.key});
        Connect(server);
        events = LinkEvents{};
        events.Attach(link);
        TTlsClientOptions o = Options(c.host);
        o.Pin = c.pin;
        ASSERT_TRUE(link.StartClient(o));
        ASSERT_TRUE(Drive([&] { return !events.lines.empty(); }));
        PumpFor(50);
        // Exactly one line: no handshake is announced first, and no close follows the failure.
        EXPECT_EQ(events.lines, std::vector<std::string>{std::string("failure ") + TlsErrorName(c.code)});
        const std::string fp = TestCertificates::Fingerprint(c.cert);
        // Two empty fingerprints would compare equal below, so a failed openssl command has to
        // stop the test here.
        ASSERT_FALSE(fp.empty());
        EXPECT_EQ(link.Error().Fingerprint, fp);
        EXPECT_EQ(link.Error().Text,
                  "The server's certificate was refused: " + std::string(c.reason) + ". SHA-256 fingerprint: " + fp);
        EXPECT_EQ(link.State(), tlsFailed);
        // Never plain after a refusal.
        EXPECT_EQ(link.Send("PASS secret\r\n", 13), 0);
        // The server hears of it and has no stream.
        ASSERT_TRUE(Drive([&] { return peer->Failed(); }));
        // The refusal comes before the server's handshake is complete, so the server has no open
        // stream to read a command from.
        EXPECT_FALSE(peer->HandshakeDone());
        EXPECT_EQ(peer->received, "");
        socket.Close();
        link.Reset();
        peer.reset();
    }
}

TEST_F(TlsLinkTest, APinnedFingerprintTrustsASelfSignedServerInAnyWrittenForm)
{
    const std::string fp = TestCertificates::Fingerprint(certs.SelfSignedCert);
    // 32 bytes of two hex digits are 64 characters, and 31 colons between them make 95.
    ASSERT_EQ(fp.size(), 95u);
    std::string lowerBare;
    // Leaves the 64 digits in lower case and without colons. The cast is there because tolower is
    // undefined for negative values.
    for (char ch : fp)
        if (ch != ':')
            lowerBare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The colon form, the bare digits and the openssl command's line with its label must all be
    // read as the same 32 bytes.
    for (const std::string& pin : {fp, lowerBare, "sha256 Fingerprint=" + fp}) {
        SCOPED_TRACE(pin);
        TlsTestServer server({certs.SelfSignedCert, certs.SelfSignedKey});
        Connect(server);
        events = LinkEvents{};
        events.Attach(link);
        TTlsClientOptions o = Options("192.168.1.20");   // neither the name nor the chain is checked
        o.Pin = pin;
        ASSERT_TRUE(link.StartClient(o)) << link.Error().Text;
        ASSERT_TRUE(Drive([&] { return !events.lines.empty(); }));
        EXPECT_EQ(events.lines, std::vector<std::string>{"handshake"});
        EXPECT_EQ(link.PeerFingerprint(), fp);
        ASSERT_EQ(link.Send("NOOP\r\n", 6), 6);
        ASSERT_TRUE(Drive([&] { return peer->received == "NOOP\r\n"; }));
        socket.Close();
        link.Reset();
        peer.reset();
    }
}

TEST_F(TlsLinkTest, VersionsBelowTls12AreRefused)
{
    for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
        SCOPED_TRACE(version);
        TlsServerOptions o = Signed();
        // The range begins at 1.0 and ends at `version`, so the server has nothing at 1.2 or above
        // to agree to.
        o.MinVersion = TLS1_VERSION;
        o.MaxVersion = version;
        TlsTestServer server(o);
        Connect(server);
        events = LinkEvents{};
        events.Attach(link);
        ASSERT_TRUE(link.StartClient(Options()));
        ASSERT_TRUE(Drive([&] { return !events.lines.empty(); }));
        EXPECT_EQ(events.lines, std::vector<std::string>{"failure tlseVersion"});
        // rfind with position 0 matches at the start only, which makes this a test of how the text
        // begins; what follows is left open.
        EXPECT_EQ(link.Error().Text.rfind("The server offers no TLS version of 1.2 or newer", 0), 0u)
            << link.Error().Text;
        EXPECT_FALSE(peer->HandshakeDone());
        socket.Close();
        link.Reset();
        peer.reset();
    }
}

TEST_F(TlsLinkTest, ASecondConnectionResumesTheFirstOnesSession)
{
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        TlsServerOptions o = Signed();
        o.MinVersion = o.MaxVersion = version;
        TlsTestServer server(o);

        // The control connection.
        Connect(server);
        ASSERT_TRUE(link.StartClient(Options()));
        // In TLS 1.3 the server sends its session tickets after the handshake, so the session may
        // come later than the event and both are waited for.
        ASSERT_TRUE(Drive([&] { return link.Session() != nullptr && events.Has("handshake"); }));
        EXPECT_FALSE(link.SessionResumed());
        const TTlsSessionRef session = link.Session();
        // Drive services whatever is in `peer`, which the data connections are about to take.
        // Moving the control connection here keeps it open meanwhile.
        std::unique_ptr<TlsServerConnection> control = std::move(peer);

        // Data connections: one offering the session, one not.
        for (bool offer : {true, false}) {
            SCOPED_TRACE(offer ? "offered" : "not offered");
            // A socket and link of their own, as the fixture's pair still holds the control
            // connection.
            TOrvelSocket dataSocket;
            ASSERT_TRUE(dataSocket.StartWinsock());
            TTlsLink data(dataSocket);
            LinkEvents dataEvents;
            dataEvents.Attach(data);
            bool connected = false;
            dataSocket.OnConnect = [&](TObject*) { connected = true; };
            AimAtLoopback(dataSocket, server.Port());
            dataSocket.CreateSocket();
            dataSocket.Connect();
            ASSERT_TRUE(PumpUntil([&] { return connected; }));
            peer = server.Accept();
            ASSERT_NE(peer, nullptr);
            TTlsClientOptions d = Options();
            if (offer)
                d.Resume = session;
            ASSERT_TRUE(data.StartClient(d));
            // The two ends do not finish at the same moment: in TLS 1.3 the client is done before
            // the server has read its last message. Both must be done before the server's side is
            // asked about reuse.
            ASSERT_TRUE(Drive([&] { return dataEvents.Has("handshake") && peer->HandshakeDone(); }));
            EXPECT_EQ(data.SessionResumed(), offer);
            // Asked on both ends, so a link that merely reports the session it was offered would
            // not pass.
            EXPECT_EQ(peer->Reused(), offer);
            // A resumed handshake carries no certificate, so the fingerprint has to come from the
            // session.
            EXPECT_EQ(data.PeerFingerprint(), link.PeerFingerprint());
            peer->Send("data");
            ASSERT_TRUE(Drive([&] { return dataEvents.data == "data"; }));
            dataSocket.Close();
        }
        socket.Close();
        link.Reset();
        peer.reset();
    }
}

// StartClient is not called here, so the link stays in its first state and hands the socket's
// bytes and events on as they are.
TEST_F(TlsLinkTest, APlainLinkPassesBytesAndEventsThrough)
{
    PosixListener server;
    bool connected = false;
    int writes = 0;
    socket.OnConnect = [&](TObject*) { connected = true; };
    link.OnWrite = [&](TObject*) { ++writes; };
    AimAtLoopback(socket, server.port);
    socket.CreateSocket();
    socket.Connect();
    // The link has passed on exactly one write event for the new connection.
    ASSERT_TRUE(PumpUntil([&] { return connected && writes == 1; }));
    const int fd = server.Accept();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(link.Protected());
    EXPECT_EQ(link.Send("RETR x\r\n", 8), 8);
    EXPECT_EQ(ReadAvailable(fd, 8), "RETR x\r\n");
    ASSERT_EQ(::send(fd, "150 ok\r\n", 8, 0), 8);
    ASSERT_TRUE(PumpUntil([&] { return events.data == "150 ok\r\n"; }));
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return events.Has("close"); }));
    EXPECT_EQ(events.lines, std::vector<std::string>{"close"});
    // Eight bytes came in, yet the count stays 0: it covers what is read for TLS, not plain
    // traffic.
    EXPECT_EQ(link.BytesFromSocket(), 0);
}

TEST_F(TlsLinkTest, AReadThatLeavesBytesIsFollowedByAnotherRead)
{
    TlsTestServer server(Signed());
    Connect(server);
    events.drain = false;   // one Receive of 2048 per event
    ASSERT_TRUE(link.StartClient(Options()));
    ASSERT_TRUE(Drive([&] { return events.Has("handshake"); }));
    const std::string payload = RandomBytes(10000, 5);
    peer->Send(payload);
    ASSERT_TRUE(Drive([&] { return events.data.size() == payload.size(); }));
    EXPECT_TRUE(events.data == payload);
    // 10000 bytes at 2048 a read are four full buffers (8192) and one of 1808 or less, so five
    // events at the least.
    EXPECT_GE(events.reads, 5);
    // Nothing more is owed once all is taken.
    const int reads = events.reads;
    // An OnRead raised with nothing left to read would push the count up during this wait.
    PumpFor(100);
    EXPECT_EQ(events.reads, reads);
}

// The link's events run in place, not from a copy: a read handler that
// replaces itself runs to its end with its own captures (on the heap, so
// ASan sees a destroyed one), and the next OnRead goes to the new value.
TEST_F(TlsLinkTest, AReadHandlerThatReplacesItselfRunsToItsEnd)
{
    TlsTestServer server(Signed());
    Connect(server);
    ASSERT_TRUE(link.StartClient(Options()));
    ASSERT_TRUE(Drive([&] { return events.Has("handshake"); }));
    std::vector<std::string> seen;
    // 100 characters do not fit in the string's inline buffer, so the captured copy owns heap
    // memory.
    const std::string tag(100, 't');
    auto second = [this, &seen](TObject*) {
        char buffer[16];
        const std::int32_t n = link.Receive(buffer, sizeof buffer);
        seen.push_back("second " + std::string(buffer, static_cast<std::size_t>(n)));
    };
    // `tag` is captured by value and used after OnRead has been assigned. If that assignment
    // destroyed the running handler, tag.size() would read freed memory.
    link.OnRead = [this, &seen, tag, second](TObject*) {
        char c;
        link.Receive(&c, 1);   // leaves bytes: OnRead comes again
        link.OnRead = second;
        seen.push_back("first " + std::string(1, c) + " " + std::to_string(tag.size()));
    };
    peer->Send("abcdef");
    ASSERT_TRUE(Drive([&] { return seen.size() == 2; }));
    // The first handler takes "a" and still sees all 100 characters of its tag; the five bytes
    // left go to the second in one read.
    EXPECT_EQ(seen, (std::vector<std::string>{"first a 100", "second bcdef"}));
}

// A link destroyed from a later message while its own OnRead is queued:
// nothing more reaches its handlers.
TEST_F(TlsLinkTest, ALinkDestroyedFromALaterMessageGetsNothingMore)
{
    TlsTestServer server(Signed());
    auto own = std::make_unique<TTlsLink>(socket);   // takes the socket's events
    bool shaken = false;
    own->OnHandshake = [&](TObject*) { shaken = true; };
    Connect(server);
    ASSERT_TRUE(own->StartClient(Options()));
    ASSERT_TRUE(Drive([&] { return shaken; }));
    int reads = 0;
    bool destroyed = false;
    // A hidden window whose handler runs when the loop reaches a message posted to it, which is
    // outside the link's own event.
    const HWND later = AllocateHWnd([&](TMessage&) {
        own.reset();
        destroyed = true;
    });
    own->OnRead = [&](TObject*) {
        ++reads;
        // Posted before the Receive, so that the message stands in the queue ahead of the next
        // OnRead and the link is gone when that one's turn comes.
        PostMessageA(later, WM_USER, 0, 0);
        char c;
        own->Receive(&c, 1);   // leaves bytes: the next OnRead is queued after it
    };
    peer->Send("more than one byte");
    ASSERT_TRUE(Drive([&] { return destroyed; }));
    PumpFor(100);
    // One read although bytes were left: the queued event found no link and was dropped.
    EXPECT_EQ(reads, 1);
    // The destroyed link has also taken its handler off the socket, which outlives it.
    EXPECT_FALSE(socket.OnRead);
    DeallocateHWnd(later);
}

TEST_F(TlsLinkTest, OptionsThatCannotWorkAreRefusedBeforeAnyByte)
{
    struct Case {
        const char* name;
        TTlsClientOptions options;
        const char* text;
    };
    TTlsClientOptions badPin;
    badPin.Host = "localhost";
    // Two bytes where a SHA-256 fingerprint has 32.
    badPin.Pin = "12:34";
    // Neither a host nor a pin, so there would be nothing to hold the certificate against.
    TTlsClientOptions noHost;
    TTlsClientOptions noCaFile;
    noCaFile.Host = "localhost";
    noCaFile.CaFile = certs.Dir + "/missing.pem";
    for (const Case& c : {Case{"bad pin", badPin, "The trusted fingerprint is not a SHA-256 fingerprint: 12:34"},
                          Case{"no host", noHost, "No host name to check the server's certificate against"},
                          Case{"missing CA file", noCaFile, "Cannot read the CA file "}}) {
        SCOPED_TRACE(c.name);
        // The socket has not been connected here, so the refusal can come from the options alone.
        TTlsLink fresh(socket);
        EXPECT_FALSE(fresh.StartClient(c.options));
        EXPECT_EQ(fresh.Error().Code, tlseSetup);
        EXPECT_EQ(fresh.Error().Text.rfind(c.text, 0), 0u) << fresh.Error().Text;
        // Refused options leave the link plain rather than failed, as no handshake was begun.
        EXPECT_EQ(fresh.State(), tlsPlain);
    }
}

TEST_F(TlsLinkTest, ACaFileReplacesTheSystemStore)
{
    struct Case {
        std::string caFile;
        const char* first;
    };
    // The server's certificate comes from the test CA, which this process trusts by default. With
    // another certificate as CA file it is still refused, so the file stands in place of the
    // default store and is not added to it.
    for (const Case& c : {Case{certs.CaFile, "handshake"}, Case{certs.SelfSignedCert, "failure tlseUntrusted"}}) {
        SCOPED_TRACE(c.caFile);
        TlsTestServer server(Signed());
        Connect(server);
        events = LinkEvents{};
        events.Attach(link);
        TTlsClientOptions o = Options();
        o.CaFile = c.caFile;
        // Succeeds in both cases, since both files can be read; the refusal comes during the
        // handshake.
        ASSERT_TRUE(link.StartClient(o)) << link.Error().Text;
        ASSERT_TRUE(Drive([&] { return !events.lines.empty(); }));
        EXPECT_EQ(events.lines[0], c.first);
        socket.Close();
        link.Reset();
        peer.reset();
    }
}

}  // namespace
