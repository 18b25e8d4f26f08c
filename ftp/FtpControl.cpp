// The control connection: sending command lines and cutting the replies
// into lines.
#include "ftp/Ftp.h"
#include "ftp/FtpFlagGuard.h"

#include "platform/Application.h"
#include "platform/Messages.h"
#include "platform/Timer.h"

#include <cstring>

namespace {
constexpr long ControlEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

// Winsock posts a read notification after every receive that leaves data
// behind, so a reader that takes several chunks in one notification would
// find one more notification queued per chunk, each an empty read. Read
// notifications are off while the reader runs; turning them on again posts
// one if data is left.
class ReadNotificationsOff {
public:
    explicit ReadNotificationsOff(TOrvelSocket& socket) : socket_(socket), handle_(socket.SocketHandle)
    {
        socket_.SelectEvents(ControlEvents & ~FD_READ);
    }
    ~ReadNotificationsOff()
    {
        // A socket closed meanwhile (or replaced by a new session's) is left
        // as it is.
        if (socket_.SocketHandle == handle_)
            socket_.SelectEvents(ControlEvents);
    }
    ReadNotificationsOff(const ReadNotificationsOff&) = delete;
    ReadNotificationsOff& operator=(const ReadNotificationsOff&) = delete;

private:
    TOrvelSocket& socket_;
    SOCKET handle_;
};
}

void TFtp::SendLine(const std::string& command)
{
    const std::string line = command + "\r\n";
    if (ShutDown)
        return;
    lastCommand_ = command.substr(0, command.find(' '));
    lastReply_.clear();
    if (command.compare(0, 5, "PASS ") == 0)
        ReportInfo(ftpiSent, std::string("PASS ") + FtpPasswordMask + "\r\n");
    else
        ReportInfo(ftpiSent, line);
    NoteActivity();

    std::size_t sent = 0;
    while (sent < line.size()) {
        Application->ProcessMessages();
        // The messages handled meanwhile may have ended the session: the
        // server closed the connection, or a failure closed it.
        if (ShutDown || !SessionOpen || SocketHandle == INVALID_SOCKET)
            return;
        // After our TLS close the connection takes no more lines.
        if (ControlLink->ShutdownSent())
            return;
        const std::int32_t taken =
            ControlLink->Send(line.data() + sent, static_cast<std::int32_t>(line.size() - sent));
        if (taken > 0)
            sent += static_cast<std::size_t>(taken);
        if (CheckSocketError())
            return;
    }
}

void TFtp::SendCommand(const std::string& command, TReplyState nextState)
{
    SendLine(command);
    SetReplyState(nextState);
}

void TFtp::SetReplyState(TReplyState state)
{
    if (state == ReplyState)
        return;
    ReplyState = state;
    if (state == rsRetr || state == rsList || state == rsListFile || state == rsFolder || state == rsStor)
        TransferAnswered = false;
    if (OnReplyStateChange)
        OnReplyStateChange(this, state);
}

std::string TFtp::ReadChunk()
{
    char area[2049];
    const std::int32_t n = ControlLink->Receive(area, 2048);
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    area[count] = '\0';
    // Text ends at the first NUL of the read.
    return std::string(area, strnlen(area, count));
}

void TFtp::ReadReply(TObject*)
{
    if (InReplyHandler || ShutDown)
        return;
    const ReadNotificationsOff quiet(*this);
    // Bounded work per notification: what is left is read at the next one.
    std::size_t taken = 0;
    while (!ShutDown && taken < FtpControlReadBudget) {
        const std::string chunk = ReadChunk();
        if (CheckSocketError())
            return;
        // A long reply is reported in part: its first lines, a count, its last.
        if (chunk.empty()) {
            ReportInfo(ftpiReceived, chunk);
            return;
        }
        if (const std::string shown = ReplyLog.Take(chunk); !shown.empty())
            ReportInfo(ftpiReceived, shown);
        taken += chunk.size();

        std::string text = std::move(PartialReply);
        PartialReply.clear();
        text += chunk;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                break;
            const std::string line = text.substr(start, end - start);
            start = end + 2;
            if (LineHandler) {
                TFlagGuard guard(InReplyHandler);
                LineHandler(line);
            }
            // A fatal error inside the handler closed the connection: the
            // rest of the text belongs to a session that is over.
            if (ShutDown || SocketHandle == INVALID_SOCKET)
                return;
        }
        text.erase(0, start);
        if (text.size() > FtpMaxPartialReply) {
            // A server that never ends its line would make us hold all of it.
            FailSession(ftpeConnectionAborted);
            return;
        }
        PartialReply = std::move(text);
    }
}

void TFtp::ControlConnected(TObject*)
{
    if (CheckSocketError())
        return;
    // Of a name's addresses, the one that answered.
    if (!ResolvedAddresses.empty())
        AddressText = GetAddressText();
    SetReplyState(rsGreeting);
    ReportInfo(ftpiConnected, AddressText);
    SessionOpen = true;
    sessionType_.reset();
    QuitReplied = false;
    PartialReply.clear();
    ReplyLog.Flush();
    InReplyHandler = false;
    if (TimeOutIdle > 0) {
        IdleCount = TimeOutIdle;
        IdleTimer->SetEnabled(true);
    }
    if (ImplicitTls)
        StartControlTls();
}

void TFtp::ControlClosed(TObject*)
{
    // A reply cut off while its lines were held back: how many there were.
    if (const std::string held = ReplyLog.Flush(); !held.empty())
        ReportInfo(ftpiReceived, held);
    ReportInfo(ftpiDisconnected, "Disconnected");
    // A kept session closed while it waited, or before the first reply of
    // a retrieve on it: no operation of it is lost.
    if (KeptSessionEnds())
        return;
    Chained = false;
    SessionOpen = false;
    // A server may close right after its final reply while the data is
    // still on its way to us: the data half finishes the transfer, and the
    // ready and quit messages wait for it.
    const bool dataOwed = ControlDone && !DataDone && (DataArrived || LateDataTimer->Enabled());
    if (FBusy && dataOwed && !ShutDown) {
        ControlLost = true;
        return;
    }
    PostReady();
    PostMessageA(WindowHandle, WM_FTPQUIT, 0, 0);
    IdleTimer->SetEnabled(false);
}
