// The login steps of the session state machine: the greeting, USER, PASS,
// ACCT, SYST and the initial change of directory. AUTH TLS, PBSZ and PROT
// are in FtpTls.cpp.
#include "ftp/Ftp.h"
#include "ftp/FtpReplies.h"

void TFtp::AskFor(TFtpInfoNeeded need, std::string& value)
{
    if (value.empty() && OnFtpNeedInfo)
        OnFtpNeedInfo(this, need, value);
}

void TFtp::RefuseLogin()
{
    ReportError(ftpeLoginDenied);
    if (SessionOpen)
        SendLine("QUIT");
    SetReplyState(rsQuit);
}

void TFtp::DetectServerType(const std::string& line)
{
    ServerType = ServerTypeFromSyst(line);
}

void TFtp::GreetingReply(char replyClass)
{
    if (replyClass != '2')
        FailSession(ftpeServerDown);
    else if (Tls != ftptlsOff && !ControlProtected())
        SendCommand("AUTH TLS", rsAuth);
    else
        SendUser();
}

void TFtp::UserReply(char replyClass)
{
    if (replyClass == '2') {
        AfterLogin();
    } else if (replyClass == '3') {
        AskFor(ftpnUserPassword, UserPassword);
        SendCommand("PASS " + UserPassword, rsPass);
    } else {
        RefuseLogin();
    }
}

void TFtp::PassReply(char replyClass)
{
    if (replyClass == '2') {
        AfterLogin();
    } else if (replyClass == '3') {
        AskFor(ftpnUserAccount, UserAccount);
        SendCommand("ACCT " + UserAccount, rsAcct);
    } else {
        RefuseLogin();
    }
}

void TFtp::AcctReply(char replyClass)
{
    if (replyClass == '2')
        AfterLogin();
    else
        RefuseLogin();
}

void TFtp::SystReply(const std::string& line)
{
    CompletionKind = ckLoggedIn;
    DetectServerType(line);
    if (!InitialDirectory.empty()) {
        SendCommand("CWD " + InitialDirectory, rsInitialCwd);
        return;
    }
    ReportInfo(ftpiLoggedIn, "Logged in");
    SetReplyState(rsIdle);
    PostReady();
}

void TFtp::InitialCwdReply(char replyClass)
{
    // A refused directory change does not stop the login.
    if (replyClass != '2')
        ReportInfo(ftpiCommandFailed, "");
    ReportInfo(ftpiLoggedIn, "Logged in");
    SetReplyState(rsIdle);
    PostReady();
}
