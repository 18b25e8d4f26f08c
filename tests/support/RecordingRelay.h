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

class RecordingRelay {
public:
    explicit RecordingRelay(std::uint16_t targetPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    std::uint16_t Port() const { return port_; }
    // Every byte passed, both directions, all connections.
    std::string Seen() const;

private:
    void Run();
    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string seen_;
    std::thread thread_;
};
