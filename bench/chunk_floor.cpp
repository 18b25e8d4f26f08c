// The least work a download in 2048-byte chunks can cost: the same FTP
// retrieval (active mode) as tavro-ftp, but with blocking calls and no message
// loop. Per chunk it does what tavro-ftp's layers do: the chunk is copied out
// of a read-ahead of up to 1 MiB (one recv fills it, one FIONREAD asks whether
// more waits once it is empty), then into a 64 KiB collection that one write
// hands to the file. Both buffers start on a page.
//
//   c++ -O2 -o /tmp/chunk_floor bench/chunk_floor.cpp
//   /tmp/chunk_floor PORT REMOTEPATH LOCALFILE     (server 127.0.0.1)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

int control = -1;
std::string pending;

std::string reply()
{
    // A reply ends with a line "ddd " (multi-line replies start "ddd-").
    for (;;) {
        std::size_t end;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (line.size() >= 4 && line[3] == ' ')
                return line;
        }
        char buf[512];
        ssize_t n = recv(control, buf, sizeof buf, 0);
        if (n <= 0) {
            std::fprintf(stderr, "control connection ended\n");
            std::exit(1);
        }
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

std::string command(const std::string& line)
{
    std::string text = line + "\r\n";
    if (send(control, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        std::exit(1);
    return reply();
}

void expect(const std::string& r, char first)
{
    if (r.empty() || r[0] != first) {
        std::fprintf(stderr, "server: %s\n", r.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: chunk_floor PORT REMOTEPATH LOCALFILE\n");
        return 2;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    control = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(control, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        return 1;
    expect(reply(), '2');
    std::string r = command("USER anonymous");
    if (r[0] == '3')
        r = command("PASS floor@");
    expect(r, '2');
    expect(command("TYPE I"), '2');

    // The same receive buffer tavro-ftp asks for on its data listener.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int rcvbuf = 4 * 1024 * 1024;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    if (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener, 2) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 1;
    const unsigned port = ntohs(local.sin_port);
    expect(command("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256)), '2');
    expect(command(std::string("RETR ") + argv[2]), '1');
    int data = accept(listener, nullptr, nullptr);
    close(listener);
    int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (data < 0 || out < 0)
        return 1;

    constexpr std::size_t kAhead = 1024 * 1024;
    constexpr std::size_t kPiece = 64 * 1024;
    // On pages, as tavro-ftp's buffers are: the kernel's copies slow down
    // by half or more when a buffer sits a few bytes off a page.
    alignas(4096) static char ahead[kAhead];
    alignas(4096) static char collected[kPiece];
    std::size_t aheadAt = 0, aheadEnd = 0, collectedLen = 0;
    char chunk[2048];
    long long total = 0;
    for (;;) {
        if (aheadAt == aheadEnd) {
            const ssize_t got = recv(data, ahead, kAhead, 0);
            if (got <= 0)
                break;
            aheadAt = 0;
            aheadEnd = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(sizeof chunk, aheadEnd - aheadAt);
        std::memcpy(chunk, ahead + aheadAt, n);
        aheadAt += n;
        if (aheadAt == aheadEnd) {
            int left = 0;
            ioctl(data, FIONREAD, &left);
        }
        if (collectedLen + n > kPiece) {
            if (write(out, collected, collectedLen) != static_cast<ssize_t>(collectedLen))
                return 1;
            collectedLen = 0;
        }
        std::memcpy(collected + collectedLen, chunk, n);
        collectedLen += n;
        total += static_cast<long long>(n);
    }
    if (collectedLen > 0 && write(out, collected, collectedLen) != static_cast<ssize_t>(collectedLen))
        return 1;
    close(data);
    close(out);
    expect(reply(), '2');
    command("QUIT");
    std::printf("%lld bytes\n", total);
    return 0;
}
