/*
 * Plays scripted FTP sessions on a loopback port, one connection at a time, on a thread of its
 * own. Run accepts a client and hands it to PlaySession, which waits for the command each step
 * expects and lets RunActions carry out that step's replies and data transfers. The data and
 * passive descriptors are members, so an action in one step can use a connection opened in an
 * earlier one. What the client sent and how its data connections ended is recorded under the
 * mutex, and the getters return copies that a test can read while the session still runs.
 */
#include "tests/support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int PollMs = 20;

// The two-second limit turns a send to a client that does not read into EAGAIN, so the sending
// loops get to look at stop_ again. TCP_NODELAY lets short replies leave at once instead of
// waiting for earlier ones to be acknowledged.
void SetSendTimeout(int fd)
{
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool Matches(const std::string& expect, const std::string& line)
{
    if (expect == "*")
        return true;
    // A trailing star compares only what stands before it: "RETR *" compares five characters, so
    // it takes "RETR a.txt" but not a bare "RETR".
    if (!expect.empty() && expect.back() == '*')
        return line.compare(0, expect.size() - 1, expect, 0, expect.size() - 1) == 0;
    return expect == line;
}
}

ScriptedFtpServer::Session ScriptedFtpServer::Login(const std::string& user, const std::string& password,
                                                    std::vector<Step> more, const std::string& systReply)
{
    Session s;
    s.greeting = {Send("220 Scripted server ready\r\n")};
    s.steps = {
        {"USER " + user, {Send("331 Password required\r\n")}},
        {"PASS " + password, {Send("230 Logged in\r\n")}},
        {"SYST", {Send(systReply)}},
    };
    // The caller's steps come after SYST, so they are reached only once the client has sent USER,
    // PASS and SYST in this order.
    for (Step& st : more)
        s.steps.push_back(std::move(st));
    return s;
}

ScriptedFtpServer::ScriptedFtpServer(std::vector<Session> sessions) : sessions_(std::move(sessions))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0) {
        ::close(listenFd_);
        // Without a listener no thread is started, which is why the destructor asks joinable() and
        // checks the descriptor.
        listenFd_ = -1;
        return;
    }
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // The thread uses all three descriptors, so it must be joined before they are closed. Its
    // waits are cut into short polls or limited by the send timeout, which lets it notice stop_.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (dataFd_ >= 0)
        ::close(dataFd_);
    if (passiveFd_ >= 0)
        ::close(passiveFd_);
}

std::vector<std::string> ScriptedFtpServer::Transcript() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
}

std::string ScriptedFtpServer::RawReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

std::string ScriptedFtpServer::UrgentReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return urgent_;
}

std::vector<bool> ScriptedFtpServer::DataClosedByClient() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dataClosed_;
}

std::vector<std::string> ScriptedFtpServer::DataReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dataReceived_;
}

std::vector<bool> ScriptedFtpServer::DataReceiveEnded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dataReceiveEnded_;
}

std::vector<bool> ScriptedFtpServer::DataAccepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dataAccepted_;
}

std::string ScriptedFtpServer::LastPortArgument() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPort_;
}

void ScriptedFtpServer::Run()
{
    std::size_t index = 0;
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, PollMs) <= 0)
            continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++accepted_;
        SetSendTimeout(fd);
        // A client may leave with unread commands still buffered; they must not be taken for
        // commands of the next connection.
        pending_.clear();
        // Connections beyond the script replay the last session: with two sessions, four
        // connections get 0, 1, 1, 1. With no sessions at all, an empty one is played.
        const Session& session = sessions_.empty() ? Session{} : sessions_[std::min(index, sessions_.size() - 1)];
        ++index;
        PlaySession(fd, session);
        if (dataFd_ >= 0) {
            ::close(dataFd_);
            dataFd_ = -1;
        }
        if (passiveFd_ >= 0) {
            ::close(passiveFd_);
            passiveFd_ = -1;
        }
        // Counted after the session's control, data and passive sockets are closed, so a finished
        // session holds none of them.
        ++finished_;
    }
}

// Owns fd: each way out closes it, either here or through the CloseControl action. Steps are taken
// strictly in order, and a step is passed only when its command has come and its actions have run.
void ScriptedFtpServer::PlaySession(int fd, const Session& session)
{
    bool stalled = false;
    if (!RunActions(fd, session.greeting, stalled))
        return;   // closed by an action
    if (stalled) {
        DrainUntilClosed(fd);
        ::close(fd);
        return;
    }
    std::size_t step = 0;
    std::string line;
    while (step < session.steps.size()) {
        if (!ReadCommand(fd, line)) {
            ::close(fd);
            return;
        }
        if (!Matches(session.steps[step].expect, line)) {
            const std::string refusal = "500 Unexpected command\r\n";
            ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            // The step stays where it is, so an extra command between two steps is refused without
            // using up the script.
            continue;
        }
        // Here fd is closed already and must not be closed again, since its number may by now
        // belong to a socket opened by another thread.
        if (!RunActions(fd, session.steps[step].actions, stalled))
            return;   // the control connection was closed by an action
        if (stalled) {
            DrainUntilClosed(fd);
            ::close(fd);
            return;
        }
        ++step;
    }
    // After the last step the connection stays open and further commands get a 500 until the
    // client leaves or the server stops; closeAfterLast ends it at once instead.
    if (!session.closeAfterLast) {
        while (ReadCommand(fd, line)) {
            const std::string refusal = "500 Unexpected command\r\n";
            ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
        }
    }
    ::close(fd);
}

// Returns false only when CloseControl has closed fd; the caller still owns it otherwise, also
// when stop_ cut the list short. Stall sets `stalled` and skips the actions after it. A failed
// data action does not end the script: dataFd_ is left at -1 or the transfer is given up, and the
// next action runs.
bool ScriptedFtpServer::RunActions(int fd, const std::vector<Action>& actions, bool& stalled)
{
    for (const Action& a : actions) {
        if (stop_)
            return true;
        switch (a.kind) {
        case Action::Reply:
            ::send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
            break;
        case Action::Pause: {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.ms);
            while (!stop_ && std::chrono::steady_clock::now() < until)
                ::poll(nullptr, 0, 5);
            break;
        }
        case Action::CloseControl:
            ::close(fd);
            return false;
        case Action::Stall:
            stalled = true;
            return true;
        // Active mode: connects to the address and port of the last PORT command that ReadCommand
        // could parse. `bytes` holds the source address to bind, so the connection can be made to
        // come from a chosen loopback address.
        case Action::DataConnect: {
            if (dataFd_ >= 0)
                ::close(dataFd_);
            dataFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, a.bytes.c_str(), &from.sin_addr);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(portAddr_);
            to.sin_port = htons(portPort_);
            if (::bind(dataFd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
                || ::connect(dataFd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(dataFd_);
                dataFd_ = -1;
            } else {
                SetSendTimeout(dataFd_);
            }
            break;
        }
        // The socket listens before the reply is sent, so a client that connects as soon as it
        // reads the port is queued by the kernel even if DataAccept runs later.
        case Action::PassiveListen: {
            if (passiveFd_ >= 0)
                ::close(passiveFd_);
            passiveFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof at;
            std::uint16_t port = 0;
            if (::bind(passiveFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(passiveFd_, 4) == 0
                && getsockname(passiveFd_, reinterpret_cast<sockaddr*>(&at), &len) == 0)
                port = ntohs(at.sin_port);
            std::string reply = a.bytes;
            auto replace = [&reply](const std::string& from, const std::string& to) {
                // The search goes on behind the inserted text, so a replacement is not scanned
                // again.
                for (std::size_t i = reply.find(from); i != std::string::npos; i = reply.find(from, i + to.size()))
                    reply.replace(i, from.size(), to);
            };
            replace("{port}", std::to_string(port));
            // The port is split as the PASV reply needs it: 50000 gives p1 = 195 and p2 = 80,
            // since 195 * 256 + 80 = 50000.
            replace("{p1}", std::to_string(port / 256));
            replace("{p2}", std::to_string(port % 256));
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            break;
        }
        // Waits at most `ms` for the client and records one result per action, false on a timeout
        // or without a listener. The listener stays open, so a later DataAccept can take another
        // connection from it.
        case Action::DataAccept: {
            bool accepted = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.ms);
            while (passiveFd_ >= 0 && !stop_ && std::chrono::steady_clock::now() < until) {
                pollfd p{passiveFd_, POLLIN, 0};
                if (::poll(&p, 1, PollMs) <= 0)
                    continue;
                const int data = ::accept(passiveFd_, nullptr, nullptr);
                if (data < 0)
                    continue;
                if (dataFd_ >= 0)
                    ::close(dataFd_);
                dataFd_ = data;
                SetSendTimeout(dataFd_);
                accepted = true;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            dataAccepted_.push_back(accepted);
            break;
        }
        case Action::DataSend: {
            std::size_t sent = 0;
            while (dataFd_ >= 0 && sent < a.bytes.size() && !stop_) {
                const ssize_t n = ::send(dataFd_, a.bytes.data() + sent, a.bytes.size() - sent, MSG_NOSIGNAL);
                // EAGAIN is the send timeout and is tried again; another error means the
                // connection is gone, and the rest is dropped.
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
            }
            break;
        }
        // Sends `count` bytes in blocks of up to 65536, so 100000 goes out as 65536 and 34464.
        // Each byte is computed from its offset in the whole stream, not in the block, so block
        // borders do not show in the data.
        case Action::DataSendPattern: {
            std::vector<char> buffer(65536);
            std::int64_t offset = 0;
            while (dataFd_ >= 0 && offset < a.count && !stop_) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(65536, a.count - offset));
                for (std::size_t i = 0; i < n; ++i)
                    buffer[i] = PatternByte(offset + static_cast<std::int64_t>(i));
                std::size_t sent = 0;
                while (sent < n && !stop_) {
                    const ssize_t k = ::send(dataFd_, buffer.data() + sent, n - sent, MSG_NOSIGNAL);
                    if (k < 0 && errno != EAGAIN && errno != EINTR) {
                        // Ends the outer loop too; the addition below then only moves the offset
                        // further past the end.
                        offset = a.count;
                        break;
                    }
                    if (k > 0)
                        sent += static_cast<std::size_t>(k);
                }
                offset += static_cast<std::int64_t>(n);
            }
            break;
        }
        case Action::ReplyFlood:
            FloodSocket(fd, a);
            break;
        case Action::DataFlood:
            if (dataFd_ >= 0)
                FloodSocket(dataFd_, a);
            break;
        case Action::DataClose:
            if (dataFd_ >= 0) {
                ::close(dataFd_);
                dataFd_ = -1;
            }
            break;
        case Action::DataReset:
            if (dataFd_ >= 0) {
                // Lingering with a time of zero makes close() send a reset and discard unsent
                // data, where DataClose ends the stream in the normal way.
                linger l{1, 0};
                setsockopt(dataFd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(dataFd_);
                dataFd_ = -1;
            }
            break;
        case Action::DataReceive: {
            std::string got;
            bool ended = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.ms);
            while (dataFd_ >= 0 && !stop_ && std::chrono::steady_clock::now() < until) {
                pollfd p{dataFd_, POLLIN, 0};
                if (::poll(&p, 1, PollMs) <= 0)
                    continue;
                char b[65536];
                const ssize_t n = ::recv(dataFd_, b, sizeof b, 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0) {
                    // Only an orderly end of the stream counts as ended. A reset or a timeout
                    // leaves this false, and the bytes that came before it are still recorded.
                    ended = n == 0;
                    break;
                }
                got.append(b, static_cast<std::size_t>(n));
            }
            {
                // Both lists grow under one lock, so the same index in each speaks of the same
                // transfer.
                std::lock_guard<std::mutex> lock(mutex_);
                dataReceived_.push_back(std::move(got));
                dataReceiveEnded_.push_back(ended);
            }
            if (dataFd_ >= 0) {
                ::close(dataFd_);
                dataFd_ = -1;
            }
            break;
        }
        case Action::DataExpectClosed: {
            bool closed = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.ms);
            while (dataFd_ >= 0 && !stop_ && std::chrono::steady_clock::now() < until) {
                pollfd p{dataFd_, POLLIN, 0};
                if (::poll(&p, 1, PollMs) <= 0)
                    continue;
                char b[256];
                const ssize_t n = ::recv(dataFd_, b, sizeof b, 0);
                // Unlike in DataReceive, a reset counts as closed as well, and bytes that arrive
                // before the end are thrown away.
                if (n <= 0) {
                    closed = true;
                    break;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                dataClosed_.push_back(closed);
            }
            if (dataFd_ >= 0) {
                ::close(dataFd_);
                dataFd_ = -1;
            }
            break;
        }
        }
    }
    return true;
}

// Gives the next command without its CRLF, reading from the socket only when pending_ holds no
// complete line. One read may bring several commands; the later ones stay in pending_ for the next
// calls. Returns false when the client has closed, the read failed or the server is stopping, and
// an unfinished line is then not reported.
bool ScriptedFtpServer::ReadCommand(int fd, std::string& line)
{
    bool urgentUsable = true;
    for (;;) {
        const std::size_t end = pending_.find("\r\n");
        if (end != std::string::npos) {
            std::string raw = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            line.clear();
            for (char ch : raw)
                if (static_cast<unsigned char>(ch) < 0xF0)
                    line += ch;
            std::lock_guard<std::mutex> lock(mutex_);
            transcript_.push_back(line);
            if (line.compare(0, 5, "PORT ") == 0) {
                lastPort_ = line.substr(5);
                unsigned h1, h2, h3, h4, p1, p2;
                if (std::sscanf(lastPort_.c_str(), "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
                    // Kept in host byte order, which DataConnect converts: "127,0,0,1,195,80"
                    // gives 0x7F000001 and port 50000. An argument without six numbers leaves the
                    // previous target in place.
                    portAddr_ = (h1 << 24) | (h2 << 16) | (h3 << 8) | h4;
                    portPort_ = static_cast<std::uint16_t>(p1 * 256 + p2);
                }
            }
            return true;
        }
        if (stop_)
            return false;
        pollfd p{fd, static_cast<short>(POLLIN | (urgentUsable ? POLLPRI : 0)), 0};
        if (::poll(&p, 1, PollMs) <= 0)
            continue;
        if (p.revents & POLLPRI) {
            char b;
            // The urgent byte is read apart from the normal stream, so it goes to urgent_ and not
            // to pending_ or raw_.
            const ssize_t n = ::recv(fd, &b, 1, MSG_OOB);
            if (n == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                urgent_ += b;
            } else if (errno == EINVAL) {
                // EINVAL says there is no urgent byte left to read. Polling for POLLPRI stops for
                // the rest of this call, as it could otherwise wake the loop again and again.
                urgentUsable = false;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char b[4096];
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                return false;
            }
            pending_.append(b, static_cast<std::size_t>(n));
            // Only raw_ needs the lock; pending_ is used by the server thread alone.
            std::lock_guard<std::mutex> lock(mutex_);
            raw_.append(b, static_cast<std::size_t>(n));
        }
    }
}

// Repeats a.bytes until `count` bytes are sent or `ms` has passed; a count of 0 leaves only the
// time limit. Empty bytes must return early, since the block would never fill and the rounding
// would divide by zero. False means that a send failed for good.
bool ScriptedFtpServer::FloodSocket(int fd, const Action& a)
{
    if (a.bytes.empty())
        return true;
    std::string block;   // a whole number of repeats
    while (block.size() < 64 * 1024)
        block += a.bytes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.ms);
    // Whole repeats only, so what follows the flood starts a line of its own.
    const auto unit = static_cast<std::int64_t>(a.bytes.size());
    // Rounds up to a multiple of the unit: 25 bytes with a unit of 10 become (25 + 9) / 10 * 10 =
    // 30, while 0 stays 0.
    const std::int64_t count = (a.count + unit - 1) / unit * unit;
    std::int64_t sent = 0;
    std::size_t at = 0;   // where in the block the next send begins
    while (!stop_ && std::chrono::steady_clock::now() < until && (count == 0 || sent < count)) {
        std::size_t n = block.size() - at;
        if (count > 0)
            n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), count - sent));
        const ssize_t k = ::send(fd, block.data() + at, n, MSG_NOSIGNAL);
        if (k < 0) {
            // A client that does not read ends up here after the send timeout, and the loop then
            // checks stop_ and the deadline again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        sent += k;
        flooded_ += k;
        // The block repeats every unit, so the place within one unit is enough to go on: after 25
        // bytes with a unit of 10, the next send starts at 5. This also keeps most of the block
        // available for each send.
        at = (at + static_cast<std::size_t>(k)) % a.bytes.size();
    }
    return true;
}

// Reads through ReadCommand, so commands sent to a stalled server still reach the transcript
// although no reply goes out.
void ScriptedFtpServer::DrainUntilClosed(int fd)
{
    std::string line;
    while (ReadCommand(fd, line)) {
    }
}
