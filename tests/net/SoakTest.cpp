// Many short connections through TOrvelSocket: nothing leaks and every
// connection reports its close exactly once.
#include "net/orvelsock.h"
#include "platform/WinsockTestHooks.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace nettest;

// Totals over all cycles. Both ends add to reads, so a normal cycle counts two; it is printed but
// not compared with the cycle count.
struct Counts {
    long connects = 0, writes = 0, reads = 0, accepts = 0, closes = 0, unexpected = 0;
};

// One listener and one pair of sockets, used again for each connection. A cycle runs through the
// handlers: connect, write (sends "ping"), server read (answers "pong" and closes), client read,
// client close, which sets done. The handlers capture this, so the object must stay where it was
// built.
class Soak {
public:
    Soak()
    {
        // EXPECT rather than ASSERT, because a constructor cannot hold GoogleTest's fatal checks.
        for (TOrvelSocket* s : {&listener, &server, &client})
            EXPECT_TRUE(s->StartWinsock());
        listener.AddressText = "127.0.0.1";
        listener.SetAddressText(listener.AddressText);
        listener.SetAddressPort(0);
        listener.CreateSocket();
        listener.Listen();
        // Port 0 was asked for, so the real port is known only after the bind; the test checks
        // that it is not 0.
        port = listener.GetLocalPort();

        listener.OnAccept = [this](TObject*) {
            ++n.accepts;
            server.Accept(listener);
        };
        // The server answers "ping" with "pong" and closes.
        server.OnRead = [this](TObject*) {
            ++n.reads;
            char buf[8];
            if (server.Receive(buf, sizeof buf) == 4 && std::memcmp(buf, "ping", 4) == 0) {
                server.Send("pong", 4);
                server.Close();
            }
        };
        server.OnClose = [this](TObject*) { ++n.unexpected; };   // it closes first
        client.OnConnect = [this](TObject*) {
            ++n.connects;
            if (client.LastError != 0)
                ++n.unexpected;
        };
        client.OnWrite = [this](TObject*) {
            ++n.writes;
            client.Send("ping", 4);
        };
        client.OnRead = [this](TObject*) {
            ++n.reads;
            char buf[8];
            if (client.Receive(buf, sizeof buf) == 4)
                gotPong = true;
        };
        client.OnClose = [this](TObject*) {
            ++n.closes;
            if (!gotPong)
                ++n.unexpected;
            done = true;
        };
    }

    // Runs one connection to its end. The flags are cleared before Connect because the handlers
    // set them from the loop. The client does not call Close: its handle must be gone by itself
    // once OnClose has returned, or the next CreateSocket would keep the old one.
    bool Cycle()
    {
        done = gotPong = false;
        AimAtLoopback(client, port);
        client.CreateSocket();
        client.Connect();
        if (client.LastError != 0)
            return false;
        return PumpUntil([this] { return done; }, 5000) && client.SocketHandle == INVALID_SOCKET;
    }

    TOrvelSocket listener, server, client;
    WORD port = 0;
    Counts n;
    bool done = false, gotPong = false;
};

TEST(Soak, FiveThousandConnectionsLeakNothingAndCloseOnce)
{
    constexpr int kCycles = 5000;
    Soak soak;
    ASSERT_NE(soak.port, 0);
    ASSERT_TRUE(soak.Cycle());   // warms up what is made once
    // The warm-up cycle has counted too, so the totals start again from zero; otherwise each would
    // end at 5001.
    soak.n = Counts{};
    // Taken after the warm-up, with the listener open, so only what the counted cycles leave
    // behind can make a difference.
    const int fdsBefore = OpenDescriptorCount();
    const std::size_t socketsBefore = platform::winsock_test::OpenSocketCount();

    int completed = 0;
    for (int i = 0; i < kCycles; ++i) {
        if (!soak.Cycle())
            break;
        ++completed;
    }
    PumpFor(50);   // anything late would show up here
    const int fdsAfter = OpenDescriptorCount();

    std::printf("soak: %d cycles; descriptors %d before, %d after; stand-in sockets %zu/%zu;"
                " notifications: connect %ld, write %ld, read %ld, accept %ld, close %ld,"
                " unexpected %ld\n",
                completed, fdsBefore, fdsAfter, socketsBefore,
                platform::winsock_test::OpenSocketCount(), soak.n.connects, soak.n.writes,
                soak.n.reads, soak.n.accepts, soak.n.closes, soak.n.unexpected);
    // A failed cycle ends the loop early and shows here. The checks go on after a failure, so one
    // run reports every total that is off.
    EXPECT_EQ(completed, kCycles);
    EXPECT_EQ(fdsAfter, fdsBefore);
    EXPECT_EQ(platform::winsock_test::OpenSocketCount(), socketsBefore);
    EXPECT_EQ(soak.n.closes, kCycles);
    EXPECT_EQ(soak.n.connects, kCycles);
    EXPECT_EQ(soak.n.accepts, kCycles);
    EXPECT_EQ(soak.n.writes, kCycles);
    EXPECT_EQ(soak.n.unexpected, 0);
}

}  // namespace
