// TOrvelSocket over real loopback sockets: connect, accept, read, write,
// close, time-outs stopped by notifications, and its window procedure.
#include "net/orvelsock.h"
#include "platform/WinsockTestHooks.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace nettest;

// Each test starts with a started client and an empty log. A test that sets a handler of its own
// replaces the recorder's for that event only.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.StartWinsock());
        rec.Attach(client);
    }
    TOrvelSocket client;
    Recorder rec;
};

TEST_F(SocketTest, ConnectToListenerReportsConnectWithoutErrorThenWrite)
{
    PosixListener server;
    AimAtLoopback(client, server.port);
    client.CreateSocket();
    ASSERT_EQ(client.LastError, 0);
    client.Connect();
    // Connect only starts the connection: LastError 0 here means it is under way, and the outcome
    // comes later as a notification.
    EXPECT_EQ(client.LastError, 0);
    // Waiting for the later of the two events makes sure both lines are there before their order
    // is checked.
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("write 0") == 1; }));
    ASSERT_GE(rec.lines.size(), 2u);
    EXPECT_EQ(rec.lines[0], "connect 0");
    EXPECT_EQ(rec.lines[1], "write 0");
    EXPECT_TRUE(client.Connected);
    // The kernel finishes the handshake from the listen backlog, so the client could report its
    // connect before this Accept.
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    ::close(peer);
    client.Close();
}

TEST_F(SocketTest, ConnectToClosedPortReportsRefusedAndStaysOpen)
{
    ClosedPort nobody;
    AimAtLoopback(client, nobody.port);
    client.TimeOutConnect = 5;
    client.CreateSocket();
    client.Connect();
    // The refusal is not reported by Connect itself; it arrives through the loop with OnConnect.
    EXPECT_EQ(client.LastError, 0);
    EXPECT_NE(client.TimerID, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }));
    // The recorder adds LastError to the event name, and 10061 is WSAECONNREFUSED.
    EXPECT_EQ(rec.lines[0], "connect 10061");
    EXPECT_EQ(client.LastError, WSAECONNREFUSED);
    // Connected does not tell whether the connect succeeded: it is still true after a refusal and
    // turns false with Close.
    EXPECT_TRUE(client.Connected);
    // Any notification stops the time-out, this one too.
    EXPECT_EQ(client.TimerID, 0u);
    // No close notification follows by itself; the owner closes.
    PumpFor(200);
    EXPECT_EQ(rec.lines.size(), 1u);
    EXPECT_NE(client.SocketHandle, INVALID_SOCKET);
    client.Close();
    EXPECT_FALSE(client.Connected);
    EXPECT_EQ(client.SocketHandle, INVALID_SOCKET);
}

TEST_F(SocketTest, SuccessfulConnectStopsTheTimeOut)
{
    // The listener need not accept: the backlog completes the connection, which is enough for the
    // connect notification.
    PosixListener server;
    AimAtLoopback(client, server.port);
    client.TimeOutConnect = 5;
    client.CreateSocket();
    client.Connect();
    EXPECT_NE(client.TimerID, 0u);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("connect 0") == 1; }));
    EXPECT_EQ(client.TimerID, 0u);
    client.Close();
}

TEST_F(SocketTest, ConnectTimeOutClosesAndDropsTheLateNotification)
{
    PosixListener server;
    AimAtLoopback(client, server.port);
    // The time-out counts WM_TIMER messages: with 2, the first one sent below records nothing and
    // the second gives the time-out. SendMessageA calls the window procedure directly, so the test
    // neither waits for real ticks nor lets the loop deliver the connect first.
    client.TimeOutConnect = 2;
    client.CreateSocket();
    client.Connect();
    ASSERT_NE(client.TimerID, 0u);
    // Two ticks before the loop gets to deliver the connect notification.
    SendMessageA(client.WindowHandle, WM_TIMER, 1, 0);
    EXPECT_TRUE(rec.lines.empty());
    SendMessageA(client.WindowHandle, WM_TIMER, 1, 0);
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0], "timeout 0");
    // By the time SendMessageA returns, the time-out has closed the socket and stopped the timer,
    // with no Close from the test.
    EXPECT_EQ(client.SocketHandle, INVALID_SOCKET);
    EXPECT_EQ(client.TimerID, 0u);
    PumpFor(200);
    EXPECT_EQ(rec.lines.size(), 1u);   // no connect, no write for the closed socket
}

// Accepting side: a TOrvelSocket listener and a data socket, a POSIX client.
class AcceptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.StartWinsock());
        ASSERT_TRUE(data.StartWinsock());
        // Taken after both start-ups but before the listener has a socket, so baseSockets + 1
        // below means that only the listener's is left.
        baseSockets = platform::winsock_test::OpenSocketCount();
        listener.AddressText = "127.0.0.1";
        listener.Port = 0;
        listener.SetAddressText(listener.AddressText);
        listener.SetAddressPort(listener.Port);
        listener.CreateSocket();
        listener.Listen();
        ASSERT_EQ(listener.LastError, 0);
        // The bind used port 0, so the port for the peers has to be asked from the listener.
        port = listener.GetLocalPort();
        ASSERT_NE(port, 0);
        // Accepting happens inside the listener's notification, so a test must run the loop until
        // accepts changes before it uses data. The error is copied at once because later calls on
        // data may change LastError.
        listener.OnAccept = [this](TObject*) {
            data.Accept(listener);
            acceptError = data.LastError;
            ++accepts;
        };
        // Only data is recorded; the listener keeps the accept handler set above.
        rec.Attach(data);
    }
    TOrvelSocket listener;
    TOrvelSocket data;
    Recorder rec;
    WORD port = 0;
    int accepts = 0;
    // Starts at a value other than 0, so a check for success cannot pass before an accept has run.
    WORD acceptError = 0xFFFF;
    std::size_t baseSockets = 0;
};

TEST_F(AcceptTest, ListenerBoundToPortZeroReportsTheChosenPortAndAddress)
{
    EXPECT_EQ(listener.GetLocalAddressText(), "127.0.0.1");
    EXPECT_EQ(listener.LastError, 0);
    // A blocking connect works in the same thread as the loop, because the kernel completes it
    // from the backlog before the listener accepts.
    int peer = ConnectPosix(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    EXPECT_EQ(acceptError, 0);
    EXPECT_TRUE(data.Connected);
    EXPECT_EQ(data.SockAddr.sin_addr, kLoopback);
    ::close(peer);
}

TEST_F(AcceptTest, ReadWriteAndPeerCloseWithOrWithoutCloseInHandler)
{
    // Both passes must end in the same state: whether the handler closes the socket or leaves that
    // to the object, the checks after the close are the same.
    for (bool closeInHandler : {false, true}) {
        SCOPED_TRACE(closeInHandler ? "handler closes" : "handler leaves it");
        rec.lines.clear();
        // The wait below looks for exactly 1, so the count of the pass before has to go.
        accepts = 0;
        int peer = ConnectPosix(port);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
        ASSERT_EQ(acceptError, 0);

        std::string got;
        data.OnRead = [&](TObject*) {
            char buf[16];
            std::int32_t n = data.Receive(buf, sizeof buf);
            // Bytes are gathered over calls, so the wait for the whole text also works if it
            // arrives in pieces.
            got.append(buf, static_cast<std::size_t>(n));
        };
        int closes = 0;
        bool wasConnectedInHandler = false;
        data.OnClose = [&](TObject*) {
            ++closes;
            // Read before the optional Close, which would turn the flag false.
            wasConnectedInHandler = data.Connected;
            if (closeInHandler)
                data.Close();
        };

        ASSERT_EQ(::send(peer, "hello, socket", 13, 0), 13);
        ASSERT_TRUE(PumpUntil([&] { return got == "hello, socket"; }));
        EXPECT_EQ(data.Send("pong", 4), 4);
        EXPECT_EQ(data.LastError, 0);
        EXPECT_EQ(ReadAvailable(peer, 4), "pong");

        ::shutdown(peer, SHUT_WR);
        // The peer has ended only its sending half, so it can still read and see our end further
        // down.
        ASSERT_TRUE(PumpUntil([&] { return closes == 1; }));
        // The object still counts as connected while OnClose runs; the handle and the flag are
        // cleared by the time the loop returns here.
        EXPECT_TRUE(wasConnectedInHandler);
        EXPECT_EQ(data.SocketHandle, INVALID_SOCKET);
        EXPECT_FALSE(data.Connected);
        EXPECT_EQ(data.LastError, 0);
        // The stand-in's socket is gone: only the listener is left.
        EXPECT_EQ(platform::winsock_test::OpenSocketCount(), baseSockets + 1);
        // Our side closed too: the peer sees the end.
        EXPECT_EQ(ReadAvailable(peer, 1), "");
        PumpFor(100);
        // Checked again after more pumping, so a second close notification, for example one caused
        // by closing in the handler, would show.
        EXPECT_EQ(closes, 1);
        ::close(peer);
    }
}

TEST_F(AcceptTest, CloseInsideReadHandlerEndsAllNotifications)
{
    int peer = ConnectPosix(port);
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    int reads = 0;
    data.OnRead = [&](TObject*) {
        ++reads;
        char c;
        // 17 of the 18 bytes stay unread and the peer's end is waiting behind them, so both a read
        // and a close would be due if the socket stayed open.
        data.Receive(&c, 1);   // leaves data behind, then closes
        data.Close();
    };
    ASSERT_EQ(::send(peer, "more than one byte", 18, 0), 18);
    ::shutdown(peer, SHUT_WR);
    ASSERT_TRUE(PumpUntil([&] { return reads == 1; }));
    PumpFor(200);
    EXPECT_EQ(reads, 1);
    // The recorder's OnClose is still attached, since only OnRead was replaced, so a close
    // notification would have left a line.
    EXPECT_EQ(rec.Count("close 0"), 0u);
    EXPECT_EQ(data.SocketHandle, INVALID_SOCKET);
    EXPECT_EQ(platform::winsock_test::OpenSocketCount(), baseSockets + 1);
    ::close(peer);
}

// The handler runs in place, not from a copy: one that gives its own event a
// new value runs to its end with its own captures (on the heap here, so
// ASan sees a destroyed one), and the next FD_READ goes to the new value.
TEST_F(AcceptTest, ReadHandlerThatReplacesOrClearsItselfRunsToItsEnd)
{
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "cleared" : "replaced");
        int peer = ConnectPosix(port);
        // Clearing this after the connect loses nothing, because the accept handler runs only from
        // the loop below.
        accepts = 0;
        ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
        std::vector<std::string> seen;
        // 100 characters are too long for the string's own storage, so the handler's copy lives on
        // the heap.
        const std::string tag(100, 't');
        auto second = [this, &seen](TObject*) {
            char buf[16];
            const std::int32_t n = data.Receive(buf, sizeof buf);
            seen.push_back("second " + std::string(buf, static_cast<std::size_t>(n)));
        };
        data.OnRead = [this, &seen, tag, second, clear](TObject*) {
            char c;
            data.Receive(&c, 1);   // leaves data: FD_READ comes again
            if (clear)
                data.OnRead = nullptr;
            else
                data.OnRead = second;
            // Reads the captured tag after the handler's own event has been given a new value,
            // which is the point of the test: "first a 100" needs the captures to be intact.
            seen.push_back("first " + std::string(1, c) + " " + std::to_string(tag.size()));
        };
        ASSERT_EQ(::send(peer, "abcdef", 6, 0), 6);
        if (clear) {
            ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
            // Five bytes are still unread, so this gives another notification time to show that
            // the cleared handler is not called.
            PumpFor(100);
            EXPECT_EQ(seen, (std::vector<std::string>{"first a 100"}));
            EXPECT_FALSE(data.OnRead);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
            // The first handler took "a"; the rest reaches the second in one call, as its 16-byte
            // buffer holds all of "bcdef".
            EXPECT_EQ(seen, (std::vector<std::string>{"first a 100", "second bcdef"}));
        }
        // The handlers refer to seen, which ends with this pass, so the socket is closed before
        // the peer's close could notify it.
        data.Close();
        ::close(peer);
    }
}

// A socket destroyed from a later message, while a notification of its own
// still waits in the queue: nothing more reaches it or its handlers.
TEST_F(AcceptTest, SocketDestroyedFromALaterMessageGetsNothingMore)
{
    auto own = std::make_unique<TOrvelSocket>();
    ASSERT_TRUE(own->StartWinsock());
    // Replaces the fixture's handler, so the connection goes to own and data stays unused.
    listener.OnAccept = [this, &own](TObject*) {
        own->Accept(listener);
        ++accepts;
    };
    int reads = 0;
    bool destroyed = false;
    // A separate window, so that own is destroyed from another message and not while its own
    // handler is running.
    const HWND later = AllocateHWnd([&](TMessage&) {
        own.reset();
        destroyed = true;
    });
    own->OnRead = [&](TObject*) {
        ++reads;
        // Posted before the Receive on purpose: the queue then holds the destroying message first
        // and the next FD_READ behind it.
        PostMessageA(later, WM_USER, 0, 0);
        char c;
        own->Receive(&c, 1);   // leaves data: FD_READ is queued after it
    };
    int peer = ConnectPosix(port);
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    ASSERT_EQ(::send(peer, "more than one byte", 18, 0), 18);
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
    PumpFor(100);
    EXPECT_EQ(reads, 1);
    // Only the listener's socket is left, so destroying own has closed the accepted one without a
    // call to Close.
    EXPECT_EQ(platform::winsock_test::OpenSocketCount(), baseSockets + 1);
    DeallocateHWnd(later);
    ::close(peer);
}

TEST_F(AcceptTest, ReceiveAfterOrderlyCloseGivesZeroAndLeavesLastError)
{
    int peer = ConnectPosix(port);
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    // -1 marks that the handler has not run yet; the wait below depends on it, since the expected
    // result is 0.
    std::int32_t n = -1;
    WORD after = 0;
    data.OnClose = [&](TObject*) {
        char buf[8];
        // A marker that no call here sets by itself: if Receive wrote LastError, even with 0, the
        // check would see it.
        data.LastError = 4321;
        n = data.Receive(buf, sizeof buf);
        after = data.LastError;
    };
    ::close(peer);
    ASSERT_TRUE(PumpUntil([&] { return n != -1; }));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(after, 4321);
}

TEST_F(AcceptTest, PeerResetReportsCloseWithConnReset)
{
    int peer = ConnectPosix(port);
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    ResetClose(peer);
    // Other events such as "write 0" may come first, so this waits for a last line that starts
    // with "close", whatever its code. The code is checked afterwards, so a wrong one fails there
    // and not as a time-out.
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty() && rec.lines.back().rfind("close", 0) == 0; }));
    // 10054 is WSAECONNRESET; an orderly close would give "close 0".
    EXPECT_EQ(rec.lines.back(), "close 10054");
    EXPECT_EQ(data.SocketHandle, INVALID_SOCKET);
    PumpFor(100);
    EXPECT_EQ(rec.Count("close 10054"), 1u);
}

TEST_F(AcceptTest, SendIntoFullBufferGivesZeroThenWriteWhenRoomReturns)
{
    int peer = ConnectPosix(port);
    // The first write notification must be in the log already, or the count of 2 at the end could
    // be reached without a new one.
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1 && rec.Count("write 0") == 1; }));
    int small = 4096;
    Winsock.setsockopt(data.SocketHandle, 0xFFFF, 0x1001, reinterpret_cast<const char*>(&small),
                       sizeof small);
    static char block[65536];
    std::memset(block, 'x', sizeof block);
    std::int64_t total = 0;
    std::int32_t n = 1;
    // Sends until the buffer refuses. The limit of 10000 blocks ends the loop if that does not
    // happen, and the check for 0 then fails. The refused call returns 0, so total stays the exact
    // number of bytes taken.
    for (int i = 0; i < 10000 && n > 0; ++i) {
        n = data.Send(block, sizeof block);
        total += n;
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(data.LastError, 0);
    EXPECT_GT(total, 0);
    // Draining the peer gives room again, which FD_WRITE reports once.
    std::string drained = ReadAvailable(peer, static_cast<std::size_t>(total));
    // Equal sizes show that a Send that took only part of a block returned just that part.
    EXPECT_EQ(static_cast<std::int64_t>(drained.size()), total);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("write 0") == 2; }));
    ::close(peer);
}

TEST_F(AcceptTest, SendOutOfBandArrivesAsUrgentData)
{
    int peer = ConnectPosix(port);
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    EXPECT_EQ(data.SendOutOfBand("\xF2", 1), 1);
    EXPECT_EQ(data.LastError, 0);
    // Without waiting, recv fails until the urgent byte has arrived, so the loop tries again while
    // messages are handled.
    ASSERT_TRUE(PumpUntil([&] {
        char c = 0;
        return ::recv(peer, &c, 1, MSG_OOB | MSG_DONTWAIT) == 1 && c == '\xF2';
    }));
    ::close(peer);
}

// The receive buffer the system gives a socket, as the library reports it.
int ReceiveBufferOf(const TOrvelSocket& s)
{
    int value = 0;
    int len = sizeof value;
    // A failed query gives -1, which the size checks in the test turn into a failure.
    if (Winsock.getsockopt(s.SocketHandle, SOL_SOCKET_WS, SO_RCVBUF_WS, reinterpret_cast<char*>(&value), &len) != 0)
        return -1;
    return value;
}

// A blocking POSIX connect to 127.0.0.1:port from the loopback address `from`.
int ConnectFrom(const char* from, WORD port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = kLoopback;
    remote.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(AcceptTest, AcceptedPeerIsTheSamePeerOnlyFromTheSameHost)
{
    // The control connection's record: the server's host, another port.
    TOrvelSocket control;
    ASSERT_TRUE(control.StartWinsock());
    control.SetAddressText("127.0.0.1");
    // The accepted peer comes from a port the kernel chose, so a true answer below shows that
    // ports are not compared.
    control.SetAddressPort(21);
    struct Case {
        const char* from;
        bool same;
    };
    for (const Case c : {Case{"127.0.0.1", true}, Case{"127.0.0.2", false}}) {
        SCOPED_TRACE(c.from);
        accepts = 0;
        const int peer = ConnectFrom(c.from, port);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
        ASSERT_EQ(acceptError, 0);
        EXPECT_EQ(data.SamePeerAs(control), c.same);
        // Asked from both sides, as the answer must not depend on which socket is asked.
        EXPECT_EQ(control.SamePeerAs(data), c.same);
        // Frees data for the next pass, which accepts into the same object.
        data.Close();
        ::close(peer);
    }
}

TEST(SocketOptions, ReceiveBufferReachesTheSocketAndWhatItAccepts)
{
    TOrvelSocket plain;
    TOrvelSocket listener;
    TOrvelSocket data;
    for (TOrvelSocket* s : {&plain, &listener, &data})
        ASSERT_TRUE(s->StartWinsock());
    plain.CreateSocket();
    // A socket left as created shows the system's own size, the measure for the changed one.
    const int standard = ReceiveBufferOf(plain);
    ASSERT_GT(standard, 0);
    const std::int32_t asked = 4096;
    // Linux keeps twice the size asked for, so 4096 may read back as 8192; below half the standard
    // size, even that still differs from it.
    ASSERT_LT(asked, standard / 2) << "the asked size must differ from the system's own";

    listener.SetAddressText("127.0.0.1");
    listener.SetAddressPort(0);
    listener.CreateSocket();
    listener.LastError = 1234;
    listener.SetReceiveBuffer(asked);
    EXPECT_EQ(listener.LastError, 1234) << "a hint: its outcome is not recorded";
    const int given = ReceiveBufferOf(listener);
    EXPECT_GE(given, asked);
    EXPECT_LT(given, standard);
    // Removes the marker, so the check after Listen sees only what Listen reports.
    listener.LastError = 0;
    listener.Listen();
    ASSERT_EQ(listener.LastError, 0);

    int accepts = 0;
    listener.OnAccept = [&](TObject*) {
        data.Accept(listener);
        ++accepts;
    };
    const int peer = ConnectPosix(listener.GetLocalPort());
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    ASSERT_EQ(data.LastError, 0);
    // Nothing is set on data itself: it must have the listener's size from the accept.
    EXPECT_EQ(ReceiveBufferOf(data), given);
    ::close(peer);
    data.Close();
    listener.Close();
    plain.Close();
}

TEST(SocketOptions, ReceiveBufferWithoutSocketDoesNothing)
{
    TOrvelSocket s;
    ASSERT_TRUE(s.StartWinsock());
    // The marker shows that LastError is left alone, and the handle check that no socket is made
    // just to hold the setting.
    s.LastError = 1234;
    s.SetReceiveBuffer(4096);
    EXPECT_EQ(s.LastError, 1234);
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
}

TEST(SocketWindow, UserMessagesQueryEndSessionAndDefaults)
{
    // No StartWinsock here: the window already exists once the object is built.
    TOrvelSocket s;
    // Without a handler, 1026 goes to the default procedure.
    EXPECT_EQ(SendMessageA(s.WindowHandle, 1026, 1, 2), 0);
    int seen = 0;
    UINT lastMsg = 0;
    s.OnUserMessage = [&](TMessage& m) {
        ++seen;
        lastMsg = m.Msg;
        EXPECT_EQ(m.WParam, 7u);
        // Result becomes the return value of SendMessageA, so 99 below proves that the handler's
        // answer is passed back.
        m.Result = 99;
    };
    EXPECT_EQ(SendMessageA(s.WindowHandle, 1026, 7, 0), 99);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(lastMsg, 1026u);
    // 17 is answered by the object itself, handler or not.
    EXPECT_EQ(SendMessageA(s.WindowHandle, WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_EQ(SendMessageA(s.WindowHandle, 900, 0, 0), 0);
    // Neither WM_QUERYENDSESSION nor 900 reached the handler, so the count is still 1.
    EXPECT_EQ(seen, 1);
    // Posted messages reach the handler through the queue too.
    ASSERT_TRUE(PostMessageA(s.WindowHandle, 1028, 7, 0));
    ASSERT_TRUE(PumpUntil([&] { return seen == 2; }));
    EXPECT_EQ(lastMsg, 1028u);
}

TEST(SocketWindow, SetServerSortsTheText)
{
    struct Case {
        const char* text;
        const char* address;
        const char* host;
    };
    const Case cases[] = {
        {"192.168.1.5", "192.168.1.5", ""},
        {"ftp.example.org", "", "ftp.example.org"},
        {"3com.example", "3com.example", ""},   // a digit first is taken as an address
        {"localhost", "", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TOrvelSocket s;
        // Both fields start with old text, so one that SetServer failed to update would show.
        s.AddressText = "old address";
        s.HostName = "old host";
        s.SetServer(c.text);
        EXPECT_EQ(s.Server, c.text);
        EXPECT_EQ(s.AddressText, c.address);
        EXPECT_EQ(s.HostName, c.host);
    }
    TOrvelSocket s;
    s.SetServer("10.0.0.1");
    s.SetServer("");
    EXPECT_EQ(s.Server, "");
    EXPECT_EQ(s.AddressText, "10.0.0.1");
}

TEST(SocketWindow, LocalAddressAndPortWithoutSocketLeaveLastError)
{
    TOrvelSocket s;
    ASSERT_TRUE(s.StartWinsock());
    s.LastError = 1234;
    // Without a socket the port is 0, and asking for it is not recorded as an error.
    EXPECT_EQ(s.GetLocalPort(), 0);
    EXPECT_EQ(s.GetLocalAddressText(), "");
    EXPECT_EQ(s.LastError, 1234);
}

TEST(SocketWindow, AddressTextAndPortConversions)
{
    TOrvelSocket s;
    ASSERT_TRUE(s.StartWinsock());
    s.SetAddressText("10.1.2.3");
    s.SetAddressPort(21);
    EXPECT_EQ(s.GetAddressText(), "10.1.2.3");
    // Network order puts the high byte first: 21 is 0x0015, which a little-endian machine reads
    // back as 0x1500, or 21 << 8. The shift alone is enough only for ports below 256.
    EXPECT_EQ(s.SockAddr.sin_port, 21 << 8);
    s.ResolvedAddress = kLoopback;
    s.UseResolvedAddress();
    EXPECT_EQ(s.GetAddressText(), "127.0.0.1");
    // Longer than the 31-character buffer: refused, no stale address kept.
    s.LastError = 0;
    s.SetAddressText(std::string(32, '1'));
    EXPECT_EQ(s.LastError, WSAEFAULT);
    EXPECT_EQ(s.SockAddr.sin_addr, 0xFFFFFFFFu);
}

TEST(SocketWindow, CreateSocketTwiceKeepsTheFirstAndLastError)
{
    TOrvelSocket s;
    ASSERT_TRUE(s.StartWinsock());
    s.CreateSocket();
    SOCKET first = s.SocketHandle;
    ASSERT_NE(first, INVALID_SOCKET);
    // A marker: the second call must return without touching LastError, not even to report
    // success.
    s.LastError = 77;
    s.CreateSocket();
    EXPECT_EQ(s.SocketHandle, first);
    EXPECT_EQ(s.LastError, 77);
    s.Close();
}

TEST(SocketWindow, DestroyingAnOpenObjectClosesItsSocket)
{
    TOrvelSocket keeper;   // holds a start-up so the count is observable
    ASSERT_TRUE(keeper.StartWinsock());
    std::size_t base = platform::winsock_test::OpenSocketCount();
    auto s = std::make_unique<TOrvelSocket>();
    ASSERT_TRUE(s->StartWinsock());
    s->CreateSocket();
    // One more than base, so the check after the reset cannot pass merely because no socket was
    // made.
    EXPECT_EQ(platform::winsock_test::OpenSocketCount(), base + 1);
    // No Close first: the destructor alone has to give the socket back.
    s.reset();
    EXPECT_EQ(platform::winsock_test::OpenSocketCount(), base);
}

}  // namespace
