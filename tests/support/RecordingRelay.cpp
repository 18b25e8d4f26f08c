#include "tests/support/RecordingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

int ConnectTo(const std::string& address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RecordingRelay::RecordingRelay(std::uint16_t targetPort)
    : RecordingRelay(targetPort, "127.0.0.1")
{
}

RecordingRelay::RecordingRelay(std::uint16_t targetPort, const std::string& targetAddress,
                               const std::vector<std::uint16_t>& samePorts)
    : targetAddress_(targetAddress)
{
    // Port 0 lets the kernel choose a free port, and is also how Listen knows that this is the
    // listener whose port goes into port_.
    Listen(0, targetPort);
    for (std::uint16_t p : samePorts)
        Listen(p, p);
    // Started last, so the thread finds listeners_ complete and can read it without a lock.
    thread_ = std::thread([this] { Run(); });
}

void RecordingRelay::Listen(std::uint16_t port, std::uint16_t target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        // A port that cannot be bound only clears ok_; the other listeners still work, so a caller
        // has to ask Ok() before relying on samePorts.
        ok_ = false;
        return;
    }
    if (port == 0)
        port_ = ntohs(a.sin_port);
    listeners_.emplace_back(fd, target);
}

RecordingRelay::~RecordingRelay()
{
    // The descriptors are closed after the join because Run may still be polling them; its poll
    // gives up after 50 ms and then sees stop_.
    stop_ = true;
    thread_.join();
    for (const auto& l : listeners_)
        ::close(l.first);
}

std::string RecordingRelay::Seen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void RecordingRelay::Run()
{
    // Pairs of (client, server) descriptors; -1 once a side is done.
    std::vector<std::pair<int, int>> pairs;
    while (!stop_) {
        std::vector<pollfd> fds;
        for (const auto& l : listeners_)
            fds.push_back({l.first, POLLIN, 0});
        // The poll array holds the listeners first, then two entries per pair: with 2 listeners,
        // the server side of pair 1 is at 2 + 2 * 1 + 1 = 5.
        const std::size_t first = fds.size();
        for (const auto& p : pairs) {
            fds.push_back({p.first, POLLIN, 0});
            fds.push_back({p.second, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        // Pairs accepted in this pass are added behind this count; they have no entry in fds yet
        // and wait for the next poll.
        const std::size_t polled = pairs.size();
        for (std::size_t l = 0; l < first; ++l) {
            if (!(fds[l].revents & POLLIN))
                continue;
            const int client = ::accept4(listeners_[l].first, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? ConnectTo(targetAddress_, listeners_[l].second) : -1;
            if (server >= 0)
                pairs.emplace_back(client, server);
            else if (client >= 0)
                ::close(client);
        }
        for (std::size_t i = 0; i < polled; ++i) {
            for (int side = 0; side < 2; ++side) {
                const pollfd& f = fds[first + 2 * i + static_cast<std::size_t>(side)];
                if (!(f.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const int from = side == 0 ? pairs[i].first : pairs[i].second;
                const int to = side == 0 ? pairs[i].second : pairs[i].first;
                char buffer[65536];
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // One side ended: pass the end on and drop the pair.
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                    // The -1 marks the pair for removal below, and the break keeps side 1 from
                    // reading a closed descriptor.
                    pairs[i] = {-1, -1};
                    break;
                }
                {
                    // Recorded before it is sent on, so whatever a receiver has got is already in
                    // Seen().
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.append(buffer, static_cast<std::size_t>(n));
                }
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    if (m <= 0)
                        break;
                    sent += m;
                }
            }
        }
        std::vector<std::pair<int, int>> left;
        for (const auto& p : pairs)
            if (p.first >= 0)
                left.push_back(p);
        pairs.swap(left);
    }
    for (const auto& p : pairs) {
        ::close(p.first);
        ::close(p.second);
    }
}
