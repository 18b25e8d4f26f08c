// Helpers for the socket tests: plain POSIX peers on loopback and an event
// recorder for TOrvelSocket.
#pragma once

#include "net/orvelsock.h"
#include "tests/support/ClosedPort.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nettest {

constexpr std::uint32_t kLoopback = 0x0100007F;   // 127.0.0.1 in network order

// A listening POSIX socket on 127.0.0.1 with a port the system chose.
struct PosixListener {
    PosixListener();
    ~PosixListener();
    int Accept(int timeoutMs = 5000);   // -1 when nothing came
    int fd = -1;
    WORD port = 0;
};

using ::ClosedPort;

int ConnectPosix(WORD port);                        // blocking connect; -1 on failure
bool WaitReadable(int fd, int timeoutMs = 5000);
// Reads from a plain descriptor while the message loop runs, until atLeast
// bytes came, the end, or the time-out.
std::string ReadAvailable(int fd, std::size_t atLeast, int timeoutMs = 5000);
void ResetClose(int fd);                            // close with RST
int OpenDescriptorCount();

// Records every event of a socket as a short line, e.g. "connect 0".
struct Recorder {
    void Attach(TOrvelSocket& s);
    std::size_t Count(const std::string& line) const;
    std::vector<std::string> lines;
};

// Points the socket at 127.0.0.1:port, the way the FTP component does.
void AimAtLoopback(TOrvelSocket& s, WORD port);

}  // namespace nettest
