/*
 * Resolves host names, either directly in the caller's thread through LookUp or in the background
 * for a window that is told by message. StartLookup records a task and queues a copy of the name;
 * one worker thread resolves it and signals an eventfd, whose notifier runs Drain on the loop
 * thread. Drain stores the answer in its task and relays the id, and DeliverLookup then removes
 * the task, fills the caller's buffer and sends the message. The task table has no lock and
 * belongs to the loop thread, while the mutex guards the two queues and the stop flag that the
 * threads share.
 */
#include "WinsockLookup.h"

#include "Messages.h"
#include "WinsockErrors.h"
#include "WinsockRelay.h"
#include "WinsockTestHooks.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform::ws {

namespace {

// Caps the distinct addresses kept in one answer; duplicates do not count towards it.
constexpr std::size_t kMaxAddresses = 35;

// The worker sees only its own queues: a copy of the name in, an answer out.
// It never touches the tasks, windows or buffers of the loop thread.
class Resolver {
public:
    // The order matters: the worker is joined before the eventfd it writes to is closed, and the
    // notifier goes before the descriptor it watches. The join waits for a lookup in progress,
    // while requests still queued are dropped. If the application has already deleted the
    // notifier, the QPointer is null and the delete does nothing.
    ~Resolver()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable())
            worker_.join();
        delete notifier_.data();
        if (eventFd_ >= 0)
            ::close(eventFd_);
    }

    void Submit(HANDLE id, std::string name, int family)
    {
        Start();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({id, std::move(name), family});
        }
        wake_.notify_one();
    }

private:
    struct Request {
        HANDLE id;
        std::string name;
        int family;
    };
    struct Result {
        HANDLE id;
        HostAnswer answer;
    };

    // Creates whatever is missing, on each submit: a notifier that went with its application is
    // made anew, while the eventfd and the worker are kept.
    void Start()
    {
        if (eventFd_ < 0)
            eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (!notifier_) {
            // Owned by the Qt application, so it goes before the event loop does.
            notifier_ = new QSocketNotifier(eventFd_, QSocketNotifier::Read,
                                            QCoreApplication::instance());
            QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(),
                             [this] { Drain(); });
        }
        // Started last, because Run uses eventFd_ without taking the lock.
        if (!worker_.joinable())
            worker_ = std::thread([this] { Run(); });
    }

    // Takes requests one at a time in order of arrival, so a slow name delays those behind it.
    void Run()
    {
        for (;;) {
            Request r;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
                if (stop_)
                    return;
                r = std::move(requests_.front());
                requests_.pop_front();
            }
            // Resolved without the lock, since getaddrinfo can block for seconds and the loop
            // thread needs the mutex in Submit and Drain.
            HostAnswer a = LookUp(r.name, r.family);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                results_.push_back({r.id, std::move(a)});
            }
            // Written after the result is queued, so the wake-up finds it. Writes add up in the
            // eventfd: two answers before the loop runs leave a count of 2, which one read clears.
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(eventFd_, &one, sizeof one);
        }
    }

    void Drain();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    std::deque<Result> results_;
    bool stop_ = false;
    std::thread worker_;
    int eventFd_ = -1;
    QPointer<QSocketNotifier> notifier_;
};

struct Task {
    HWND wnd;
    UINT msg;
    // Owned by the caller and written only in DeliverLookup.
    char* buf;
    int bufLen;
    int family;   // kHostEntry, or the address list's family
    bool answered = false;
    HostAnswer answer;
};

struct Tasks {
    std::unordered_map<HANDLE, Task> pending;
    // Starts at 1 because StartLookup returns 0 for failure.
    HANDLE next = 1;
    // When set, new tasks are recorded but not submitted, so they stay pending until cancelled.
    bool neverAnswer = false;
};

Tasks& tasks()
{
    static Tasks t;
    return t;
}

Resolver& resolver()
{
    static Resolver r;
    return r;
}

void Resolver::Drain()
{
    std::uint64_t v;
    // The count is cleared before the queue is taken. A result queued after the swap is signalled
    // after this read and so wakes the loop again; the other order could lose that signal.
    [[maybe_unused]] auto n = ::read(eventFd_, &v, sizeof v);
    std::deque<Result> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done.swap(results_);
    }
    for (Result& r : done) {
        auto it = tasks().pending.find(r.id);
        if (it == tasks().pending.end() || it->second.answered)
            continue;   // cancelled meanwhile: the answer is dropped
        it->second.answered = true;
        it->second.answer = std::move(r.answer);
        RelayLookup(r.id);
    }
}

}  // namespace

namespace {

// The address of one answer in the caller's record, port 0.
bool ToWinsock(const addrinfo& p, TSockAddress& out)
{
    // Zeroed in full because SameAddress compares all bytes, and leftovers would make equal
    // addresses differ.
    out = TSockAddress{};
    if (p.ai_family == AF_INET && p.ai_addr && p.ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sin;
        std::memcpy(&sin, p.ai_addr, sizeof sin);
        out.v4.sin_family = AF_INET_WS;
        out.v4.sin_addr = sin.sin_addr.s_addr;
        return true;
    }
    if (p.ai_family == AF_INET6 && p.ai_addr && p.ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, p.ai_addr, sizeof sin6);
        out.v6.sin6_family = AF_INET6_WS;
        std::memcpy(out.v6.sin6_addr, &sin6.sin6_addr, 16);
        out.v6.sin6_scope_id = sin6.sin6_scope_id;
        return true;
    }
    return false;
}

// The scope id takes part, so one link-local address on two interfaces counts as two.
bool SameAddress(const TSockAddress& a, const TSockAddress& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

HostAnswer LookUp(const std::string& name, int family)
{
    HostAnswer a;
    // Always both families from the system, then the ones asked for: asked
    // for IPv4 alone, glibc answers a hosts line of ::1 with 127.0.0.1, and
    // a name must never lead to an address it does not have.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    errno = 0;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        a.error = MapLookupError(rc, errno);
        return a;
    }
    a.name = res->ai_canonname ? res->ai_canonname : name;
    // A host entry has room for IPv4 addresses only, so a name with nothing but IPv6 ends in
    // WSANO_DATA below.
    const int wanted = family == kHostEntry ? AF_INET_WS : family;
    // One call fills only one of the two lists, so the sum is the size of the one in use.
    for (addrinfo* p = res; p && a.addresses.size() + a.all.size() < kMaxAddresses; p = p->ai_next) {
        TSockAddress addr;
        if (!ToWinsock(*p, addr) || (wanted != AF_UNSPEC_WS && addr.family != wanted))
            continue;
        if (family == kHostEntry) {
            if (std::find(a.addresses.begin(), a.addresses.end(), addr.v4.sin_addr) == a.addresses.end())
                a.addresses.push_back(addr.v4.sin_addr);
        } else if (std::none_of(a.all.begin(), a.all.end(),
                                [&](const TSockAddress& b) { return SameAddress(addr, b); })) {
            a.all.push_back(addr);
        }
    }
    ::freeaddrinfo(res);
    if (a.addresses.empty() && a.all.empty())
        a.error = WSANO_DATA;
    return a;
}

// Returns the bytes needed even when they do not fit, and then writes nothing. The records point
// into buf itself, so the result cannot be moved.
int WriteAddrInfo(const HostAnswer& a, char* buf, int bufLen, bool& fitted)
{
    // Layout: the records, then their addresses (28 bytes each), then the name.
    const std::size_t n = a.all.size();
    const std::size_t addrsAt = n * sizeof(TAddrInfo);
    // For two addresses the name starts 2 * 28 = 56 bytes after the last record.
    const std::size_t nameAt = addrsAt + n * sizeof(TSockAddress);
    const std::size_t need = nameAt + a.name.size() + 1;
    fitted = buf && bufLen >= 0 && need <= static_cast<std::size_t>(bufLen);
    if (!fitted)
        return static_cast<int>(need);
    std::memcpy(buf + nameAt, a.name.c_str(), a.name.size() + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const bool v6 = a.all[i].family == AF_INET6_WS;
        char* addr = buf + addrsAt + i * sizeof(TSockAddress);
        std::memcpy(addr, &a.all[i], sizeof(TSockAddress));
        TAddrInfo r{};
        r.ai_family = v6 ? AF_INET6_WS : AF_INET_WS;
        r.ai_socktype = SOCK_STREAM_WS;
        r.ai_protocol = 6;
        r.ai_addrlen = v6 ? sizeof(TSockAddrIn6) : sizeof(TSockAddrIn);
        // Only the first record carries the name, as with getaddrinfo.
        r.ai_canonname = i == 0 ? buf + nameAt : nullptr;
        r.ai_addr = reinterpret_cast<TSockAddrIn*>(addr);
        r.ai_next = i + 1 < n ? reinterpret_cast<TAddrInfo*>(buf + (i + 1) * sizeof(TAddrInfo)) : nullptr;
        // Copied in byte-wise: the caller's buffer need not be aligned.
        std::memcpy(buf + i * sizeof(TAddrInfo), &r, sizeof r);
    }
    return static_cast<int>(need);
}

// Reports its size like WriteAddrInfo. With 8-byte pointers, two addresses and the name "host" it
// needs 8 + 24 + 8 + 5 = 45 bytes beyond the record.
int WriteHostEnt(const HostAnswer& a, char* buf, int bufLen, bool& fitted)
{
    // Layout: record, alias list (empty), address list, addresses, name.
    const std::size_t n = a.addresses.size();
    const std::size_t aliasesAt = sizeof(THostEnt);
    const std::size_t listAt = aliasesAt + sizeof(char*);
    const std::size_t addrsAt = listAt + (n + 1) * sizeof(char*);
    const std::size_t nameAt = addrsAt + 4 * n;
    const std::size_t need = nameAt + a.name.size() + 1;
    fitted = buf && bufLen >= 0 && need <= static_cast<std::size_t>(bufLen);
    if (!fitted)
        return static_cast<int>(need);

    // Copied in byte-wise: the caller's buffer need not be aligned.
    char* nul = nullptr;
    std::memcpy(buf + aliasesAt, &nul, sizeof nul);
    for (std::size_t i = 0; i < n; ++i) {
        char* p = buf + addrsAt + 4 * i;
        std::memcpy(p, &a.addresses[i], 4);
        std::memcpy(buf + listAt + i * sizeof(char*), &p, sizeof p);
    }
    // Fills the extra slot counted by n + 1; readers of h_addr_list stop at this null.
    std::memcpy(buf + listAt + n * sizeof(char*), &nul, sizeof nul);
    std::memcpy(buf + nameAt, a.name.c_str(), a.name.size() + 1);

    THostEnt h{};
    h.h_name = buf + nameAt;
    h.h_aliases = reinterpret_cast<char**>(buf + aliasesAt);
    h.h_addrtype = AF_INET_WS;
    h.h_length = 4;
    h.h_addr_list = reinterpret_cast<char**>(buf + listAt);
    std::memcpy(buf, &h, sizeof h);
    return static_cast<int>(need);
}

// Only a missing start-up or bad arguments fail here; a name that cannot be resolved is reported
// through the message.
HANDLE StartLookup(HWND wnd, UINT msg, const char* name, char* buf, int bufLen, int family)
{
    if (!CheckStarted())
        return 0;
    if (!name || !buf || bufLen < 0) {
        SetError(WSAEFAULT);
        return 0;
    }
    Tasks& t = tasks();
    HANDLE id = t.next++;
    t.pending.emplace(id, Task{wnd, msg, buf, bufLen, family, false, {}});
    if (!t.neverAnswer)
        resolver().Submit(id, name, family);
    return id;
}

// Does not stop the worker: its answer finds no task in Drain and is dropped. With next at 4,
// cancelling a delivered task 2 gives WSAEALREADY, and 7 gives WSAEINVAL.
int CancelLookup(HANDLE task)
{
    if (!CheckStarted())
        return SOCKET_ERROR;
    Tasks& t = tasks();
    if (t.pending.erase(task) > 0)
        return 0;
    // Answered already, or never handed out.
    return Fail(task != 0 && task < t.next ? WSAEALREADY : WSAEINVAL);
}

void DeliverLookup(HANDLE id)
{
    Tasks& t = tasks();
    auto it = t.pending.find(id);
    if (it == t.pending.end())
        return;
    // Moved out and erased before the message is sent, so the window's handler can start or cancel
    // lookups without disturbing this one.
    Task task = std::move(it->second);
    t.pending.erase(it);
    // Nobody left to tell: the buffer may be gone with its window's owner.
    if (!IsWindowAlive(task.wnd))
        return;

    // The caller's buffer is written here, on the loop thread, right before
    // the message: a cancelled lookup never gets this far.
    int error = task.answer.error;
    // Stays 0 when the lookup failed; when the buffer is too small it holds the size needed, so
    // the caller can retry with more room.
    int size = 0;
    if (error == 0) {
        bool fitted = false;
        size = task.family == kHostEntry ? WriteHostEnt(task.answer, task.buf, task.bufLen, fitted)
                                         : WriteAddrInfo(task.answer, task.buf, task.bufLen, fitted);
        if (!fitted)
            error = WSAENOBUFS;
    }
    // The error goes in the high word and the size in the low one: WSAENOBUFS (10055) with 300
    // bytes needed gives 0x2747012C.
    LPARAM lp = static_cast<LPARAM>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(size & 0xFFFF));
    SendMessageA(task.wnd, task.msg, id, lp);
}

// The id counter is not reset, so a late answer to a dropped task cannot match a newer one.
void CancelAllLookups() { tasks().pending.clear(); }

// Includes tasks that are answered but not yet delivered.
std::size_t LookupCount() { return tasks().pending.size(); }

}  // namespace platform::ws

void platform::winsock_test::SetLookupsNeverAnswer(bool on) { ws::tasks().neverAnswer = on; }
std::size_t platform::winsock_test::PendingLookupCount() { return ws::LookupCount(); }
