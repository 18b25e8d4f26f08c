// TLS on the control connection (RFC 4217): AUTH TLS after the greeting,
// the handshake, the login inside it, then PBSZ 0 and PROT P.
#include "ftp/Ftp.h"

void TFtp::SendUser()
{
    AskFor(ftpnUserName, UserName);
    SendCommand("USER " + UserName, rsUser);
}

void TFtp::AuthReply(const std::string& line)
{
    if (line[0] != '2') {
        // Refused: plain only when the owner allows it; nothing of the
        // login has gone out yet.
        if (Tls == ftptlsRequired)
            FailSession(ftpeTlsFailed, "The server refused AUTH TLS: " + line);
        else
            SendUser();
        return;
    }
    StartControlTls();
}

void TFtp::StartControlTls()
{
    TTlsClientOptions options;
    options.Host = TlsHost.empty() ? Server : TlsHost;
    options.Pin = TlsPin;
    options.CaFile = TlsCaFile;
    DataResume.reset();
    DataOffered.reset();
    SetReplyState(rsTlsHandshake);
    if (!ControlLink->StartClient(options))
        FailSession(ftpeTlsFailed, ControlLink->Error().Text);
}

void TFtp::ControlTlsReady()
{
    if (ShutDown || !SessionOpen || ReplyState != rsTlsHandshake)
        return;
    NoteActivity();
    // Implicit TLS: the greeting comes inside it.
    if (ImplicitTls)
        SetReplyState(rsGreeting);
    else
        SendUser();
}

void TFtp::ControlTlsFailed()
{
    // A connection this session has already left (failed, dropped, or
    // broken and started afresh) owes nothing.
    if (ShutDown || !SessionOpen)
        return;
    const TTlsError& error = ControlLink->Error();
    // After the reply to QUIT nothing is owed: the server may close first,
    // without its TLS close, or reset the connection our TLS close reached.
    // Before it, replies are whole lines: a control connection that ends
    // without the TLS close has lost nothing a reply did not already say,
    // and what it cut short (a transfer without its final reply, a login)
    // fails as at any close.
    if (QuitReplied || (error.Code == tlseTruncated && ReplyState != rsTlsHandshake)) {
        ControlClosed(this);
        return;
    }
    // A kept connection that breaks while it waits, or before the first
    // reply of a retrieve on it, as with a sockets error there: nothing of
    // an entry is lost, the retrieve logs in afresh (with TLS checked anew).
    if (reuseUnconfirmed_ || (sessionKept_ && !Chained && !FBusy)) {
        ReportInfo(ftpiDisconnected, "Disconnected");
        KeptSessionEnds();
        return;
    }
    FailSession(ftpeTlsFailed, error.Text);
}

void TFtp::QuitAnswered()
{
    QuitReplied = true;
    // RFC 4217: the client ends TLS on the control connection itself; the
    // close goes out through the socket's sends, nothing waits for it.
    if (ControlProtected())
        ControlLink->Shutdown();
}

void TFtp::AfterLogin()
{
    if (ControlProtected())
        SendCommand("PBSZ 0", rsPbsz);
    else
        SendCommand("SYST", rsSyst);
}

void TFtp::ProtectionReply(const std::string& line)
{
    if (line[0] != '2') {
        FailSession(ftpeTlsFailed,
                    std::string("The server refused ") + (ReplyState == rsPbsz ? "PBSZ 0" : "PROT P") + ": " + line);
        return;
    }
    if (ReplyState == rsPbsz)
        SendCommand("PROT P", rsProt);
    else
        SendCommand("SYST", rsSyst);
}

void TFtp::UseDataLink(TNotifyEvent onRead, TNotifyEvent onClose)
{
    // Handlers only: the design installs them again after PORT's reply, and
    // a server may have connected (and TLS begun) before that reply.
    DataLink->OnRead = std::move(onRead);
    DataLink->OnClose = std::move(onClose);
    DataLink->OnWrite = nullptr;
    DataLink->OnHandshake = nullptr;
    DataLink->OnFailure = [this](TObject*) { DataTlsFailed(); };
}

namespace {
bool TransferCommandState(TReplyState state)
{
    return state == rsRetr || state == rsList || state == rsListFile || state == rsFolder || state == rsStor;
}
}

bool TFtp::StartDataTls()
{
    // A new connection: nothing of the last one's stream is this one's.
    ResetDataLink();
    DataTlsOwed = false;
    if (!ControlProtected())
        return true;
    if (TransferAnswered)
        return BeginDataTls();
    DataTlsOwed = true;
    return true;
}

bool TFtp::DataTlsMayBegin(const std::string& line)
{
    if (!TransferCommandState(ReplyState) || (line[0] != '1' && line[0] != '2'))
        return true;
    TransferAnswered = true;
    return !DataTlsOwed || BeginDataTls();
}

bool TFtp::BeginDataTls()
{
    DataTlsOwed = false;
    TTlsClientOptions options;
    options.Host = TlsHost.empty() ? Server : TlsHost;
    options.Pin = TlsPin;
    options.CaFile = TlsCaFile;
    // Servers ask for the control connection's session on every data
    // connection (vsftpd's require_ssl_reuse).
    options.Resume = DataSessionToOffer();
    if (DataLink->StartClient(options))
        return true;
    FailSession(ftpeTlsFailed, DataLink->Error().Text);
    return false;
}

void TFtp::ResetDataLink()
{
    // A session the server gave on the data connection that ends is worth
    // keeping: a TLS 1.3 server takes each of its sessions once.
    if (DataLink->Protected() && DataLink->Session())
        DataResume = DataLink->Session();
    DataLink->Reset();
}

TTlsSessionRef TFtp::DataSessionToOffer()
{
    // The newest session not offered yet; the last one again only when
    // there is no other (TLS 1.2 sessions serve many connections).
    TTlsSessionRef offer = DataOffered;
    for (const TTlsSessionRef& s : {ControlLink->Session(), DataResume})
        if (s && s != DataOffered)
            offer = s;
    DataOffered = offer;
    return offer;
}

void TFtp::DataTlsFailed()
{
    // An abort may cut the data connection any way it likes: that end is
    // the abort's, not a failure.
    if (Aborting && DataLink->OnClose) {
        DataLink->OnClose.Fire(DataLink.get());
        return;
    }
    // A data stream cut short is no file: the session fails with the reason.
    FailSession(ftpeTlsFailed, DataLink->Error().Text);
}
