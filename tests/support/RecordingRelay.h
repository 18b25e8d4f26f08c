// A TCP relay on loopback for the tests: the client connects to it, it
// connects on to the target and copies both ways, keeping every byte it
// passed, so a test can look for what crossed "the network". Runs on its
// own thread; the destructor stops it (bounded).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class RecordingRelay {
public:
    explicit RecordingRelay(std::uint16_t targetPort);
    // A target on another loopback address, and `samePorts` relayed as well:
    // each is listened on at 127.0.0.1 and passed on to the same port of
    // the target, so the data connections of EPSV (which names only the
    // port) cross the relay too.
    RecordingRelay(std::uint16_t targetPort, const std::string& targetAddress,
                   const std::vector<std::uint16_t>& samePorts = {});
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    std::uint16_t Port() const { return port_; }
    // Every listener is in place.
    bool Ok() const { return ok_; }
    // Every byte passed, both directions, all connections.
    std::string Seen() const;

private:
    void Listen(std::uint16_t port, std::uint16_t target);
    void Run();
    std::string targetAddress_ = "127.0.0.1";
    std::uint16_t port_ = 0;
    bool ok_ = true;
    // Listening descriptors and the target port of each.
    std::vector<std::pair<int, std::uint16_t>> listeners_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string seen_;
    std::thread thread_;
};
