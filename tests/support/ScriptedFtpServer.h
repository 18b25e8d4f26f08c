// A scripted FTP server on loopback for the component's tests: a real peer
// over real sockets, running on its own thread. Each session plays a table of
// steps: a step waits for one command (matched exactly, by a prefix ending in
// "*", or "*" for any), records it, and runs its actions. The transcript of
// commands and the raw bytes received can be checked afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedFtpServer {
public:
    struct Action {
        enum Kind {
            Reply,          // send `bytes` on the control connection (any bytes, NUL too)
            Pause,          // wait `ms` milliseconds (to split a reply over reads)
            CloseControl,   // close the control connection; the session ends
            Stall,          // read on, answer nothing more, until the client closes
            DataConnect,    // connect to the PORT address, binding to `bytes` as source
            DataSend,       // send `bytes` over the data connection
            DataSendPattern,// send `count` pattern bytes (PatternByte) over it
            DataClose,      // close the data connection
            DataReset,      // reset the data connection (RST instead of FIN)
            DataExpectClosed, // wait (up to `ms`) for the client to close it; records the outcome
            DataReceive,    // read the data connection until the client closes it (up to `ms`);
                            // records the bytes, then closes it
            ReplyFlood,     // send `bytes` again and again on the control connection for up to
                            // `ms`, `count` bytes at most when not 0, or until the client closes
            DataFlood,      // the same over the data connection
            PassiveListen,  // listen on loopback for a passive data connection and send `bytes`
                            // with "{port}", "{p1}" and "{p2}" replaced by the listener's port
            DataAccept,     // accept the client's data connection on that listener (up to `ms`);
                            // records whether one came
        };
        Kind kind;
        std::string bytes;
        int ms = 0;
        std::int64_t count = 0;
    };
    struct Step {
        std::string expect;   // "USER anonymous", "PORT *", "*"
        std::vector<Action> actions;
    };
    struct Session {
        std::vector<Action> greeting;
        std::vector<Step> steps;
        // After the last step: close (true) or answer further commands with 500.
        bool closeAfterLast = true;
    };

    // Builders for the actions.
    static Action Send(const std::string& bytes) { return {Action::Reply, bytes}; }
    static Action Wait(int ms) { return {Action::Pause, {}, ms}; }
    static Action Close() { return {Action::CloseControl, {}}; }
    static Action Hang() { return {Action::Stall, {}}; }
    static Action Connect(const std::string& from = "127.0.0.1") { return {Action::DataConnect, from}; }
    static Action Data(const std::string& bytes) { return {Action::DataSend, bytes}; }
    static Action DataPattern(std::int64_t count) { return {Action::DataSendPattern, {}, 0, count}; }
    static Action CloseData() { return {Action::DataClose, {}}; }
    static Action ResetData() { return {Action::DataReset, {}}; }
    static Action ExpectDataClosed(int ms) { return {Action::DataExpectClosed, {}, ms}; }
    static Action ReceiveData(int ms) { return {Action::DataReceive, {}, ms}; }
    static Action Flood(const std::string& bytes, int ms, std::int64_t count = 0)
    {
        return {Action::ReplyFlood, bytes, ms, count};
    }
    static Action FloodData(const std::string& bytes, int ms, std::int64_t count = 0)
    {
        return {Action::DataFlood, bytes, ms, count};
    }

    static Action Passive(const std::string& replyTemplate) { return {Action::PassiveListen, replyTemplate}; }
    // The EPSV reply for Passive: {port} becomes the listener's port.
    static inline const std::string EpsvReply = "229 Entering Extended Passive Mode (|||{port}|)\r\n";
    static Action AcceptData(int ms = 3000) { return {Action::DataAccept, {}, ms}; }

    // The byte at `offset` of the pattern DataPattern sends.
    static char PatternByte(std::int64_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xFF); }

    // A session that logs in with user and password, answers SYST with
    // `systReply`, and appends `more` steps.
    // QUIT answered with `reply`, then the control connection closes.
    static Step Quit(const std::string& reply = "221 Goodbye\r\n") { return {"QUIT", {Send(reply), Close()}}; }

    static Session Login(const std::string& user, const std::string& password, std::vector<Step> more,
                         const std::string& systReply = "215 UNIX Type: L8\r\n");

    // Sessions are played in order, one per accepted control connection;
    // the last one is played again for any further connection.
    explicit ScriptedFtpServer(std::vector<Session> sessions);
    ~ScriptedFtpServer();   // stops the thread, bounded
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    bool Listening() const { return listenFd_ >= 0; }

    // Commands received, telnet bytes (0xF0 and above) removed, without CR LF.
    std::vector<std::string> Transcript() const;
    // Every byte received on control connections, in order.
    std::string RawReceived() const;
    // Urgent bytes received.
    std::string UrgentReceived() const;
    // Number of control connections accepted and finished.
    int SessionsAccepted() const { return accepted_; }
    int SessionsFinished() const { return finished_; }
    // Outcomes of DataExpectClosed actions (true: the client closed it).
    std::vector<bool> DataClosedByClient() const;
    // What each DataReceive action read, in order, and whether the client
    // closed the connection before the bound.
    std::vector<std::string> DataReceived() const;
    std::vector<bool> DataReceiveEnded() const;
    // Outcomes of DataAccept actions (true: the client connected in time).
    std::vector<bool> DataAccepted() const;
    // Bytes sent by flood actions so far.
    std::int64_t FloodedBytes() const { return flooded_; }
    // The PORT argument last received.
    std::string LastPortArgument() const;

private:
    void Run();
    void PlaySession(int fd, const Session& session);
    bool RunActions(int fd, const std::vector<Action>& actions, bool& stalled);
    bool ReadCommand(int fd, std::string& line);
    void DrainUntilClosed(int fd);
    // Floods fd with a.bytes as the action says; false once the peer is gone.
    bool FloodSocket(int fd, const Action& a);

    std::vector<Session> sessions_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> finished_{0};
    std::atomic<std::int64_t> flooded_{0};

    // Session state (server thread only).
    std::string pending_;
    int dataFd_ = -1;
    int passiveFd_ = -1;
    std::uint32_t portAddr_ = 0;   // host order
    std::uint16_t portPort_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::string> transcript_;
    std::string raw_;
    std::string urgent_;
    std::vector<bool> dataClosed_;
    std::vector<std::string> dataReceived_;
    std::vector<bool> dataReceiveEnded_;
    std::vector<bool> dataAccepted_;
    std::string lastPort_;
};
