// TFtp: an event-driven FTP client (RFC 959, client side; active mode, and
// passive mode by RFC 2428 and PASV) that runs one session at a time on the
// message loop and never blocks. The inherited socket is the control
// connection; ListenSocket (active) and DataSocket carry the data
// connection.
//
// The application sets the properties, calls RetrieveURL and learns
// everything through the events. Immediate events (OnFtpInfo, OnFtpError,
// OnFtpNeedInfo) fire inside the call or notification that causes them;
// deferred ones (OnFtpReady, OnFtpQuit and the completion events) fire from
// the component's own messages posted to WindowHandle, so their handlers may
// start the next operation at once.
//
// Failures are values: every error reaches the owner as an FtpError through
// OnFtpError; nothing is thrown out of a notification.
#pragma once

#include "ftp/FtpDataMode.h"
#include "ftp/FtpOutcome.h"
#include "ftp/FtpReplyLines.h"
#include "ftp/FtpServerType.h"
#include "ftp/FtpSessionKey.h"
#include "ftp/FtpTextMode.h"
#include "ftp/FtpUrlPaths.h"
#include "net/orvelsock.h"
#include "tls/TlsLink.h"
#include "platform/Files.h"
#include "platform/StringList.h"
#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TTimer;

// Messages the component posts to its own socket window.
constexpr UINT WM_FTPQUIT = 1026;
constexpr UINT WM_FTPERROR = 1027;   // WParam's low byte: an FtpError
constexpr UINT WM_FTPREADY = 1028;
// A store's data connection came before STOR went out (some servers connect
// as soon as they accept PORT): the file is sent once STOR is on its way.
constexpr UINT WM_FTPSTORE = 1029;
// A retrieve starts on the kept session, or logs in afresh because the kept
// one turned out broken (FtpKeptSession.cpp).
constexpr UINT WM_FTPSTART = 1030;
// A kept session that waited idle has ended (the server closed it); WParam
// is the number of that session, so the report never reaches a later one.
constexpr UINT WM_FTPKEPTCLOSED = 1031;

// Argument `info` of OnFtpInfo. One row a code: its member, value and the
// words InfoName gives it (FtpNames.h); the values run 0, 1, 2, ... without
// a gap (FtpNames.cpp checks it), so every table of them can be bound to
// FtpInfoCount.
#define TAVRO_FTP_INFOS(X)                                                                            \
    X(ftpiConnected, 0, "connected")           /* addinfo: the server's dotted address */             \
    X(ftpiDisconnected, 1, "disconnected")     /* "Disconnected", or empty for a refused operation */ \
    X(ftpiResolving, 2, "resolving")           /* the host name */                                    \
    X(ftpiResolved, 3, "resolved")             /* the resolved dotted address */                      \
    X(ftpiReceived, 4, "received")             /* the raw text of one control read */                 \
    X(ftpiSent, 5, "sent")                     /* the command line with CR LF; PASS masked */         \
    X(ftpiBusy, 6, "busy")                     /* empty */                                            \
    X(ftpiProgress, 7, "progress")             /* empty for file data; the line for listing data */   \
    X(ftpiReserved, 8, "reserved")             /* never reported */                                   \
    X(ftpiTransferDone, 9, "transfer done")    /* "Transfer done" */                                  \
    X(ftpiListingReady, 10, "listing ready")   /* "Listing ready" */                                  \
    X(ftpiLoggedIn, 11, "logged in")           /* "Logged in" */                                      \
    X(ftpiFileSize, 12, "file size")           /* the size as text */                                 \
    X(ftpiCommandFailed, 13, "command failed") /* empty */                                            \
    X(ftpiListingLine, 14, "listing line")     /* one listing line */
enum FtpInfo : std::uint8_t {
#define TAVRO_FTP_MEMBER(name, value, words) name = value,
    TAVRO_FTP_INFOS(TAVRO_FTP_MEMBER)
#undef TAVRO_FTP_MEMBER
};
#define TAVRO_FTP_COUNT(name, value, words) +1
inline constexpr std::size_t FtpInfoCount = 0 TAVRO_FTP_INFOS(TAVRO_FTP_COUNT);

// Argument `error` of OnFtpError, as TAVRO_FTP_INFOS is made. Beyond the
// design, ftpeTlsFailed: the TLS connection failed, or a session that must
// be protected could not be (the addinfo text says why). The texts the user
// is shown are bound to FtpErrorCount (FtpErrorTexts.cpp).
#define TAVRO_FTP_ERRORS(X)                                 \
    X(ftpeNone, 0, "none")                                  \
    X(ftpeWinsockNotLoaded, 1, "winsock not loaded")        \
    X(ftpeNetworkDown, 2, "network down")                   \
    X(ftpeInvalidAddress, 3, "invalid address")             \
    X(ftpeInternal, 4, "internal")                          \
    X(ftpeWinsockFailed, 5, "winsock failed")               \
    X(ftpeConnectionAborted, 6, "connection aborted")       \
    X(ftpeConnectionReset, 7, "connection reset")           \
    X(ftpeTimeout, 8, "timeout")                            \
    X(ftpeOutOfSockets, 9, "out of sockets")                \
    X(ftpeNetworkUnreachable, 10, "network unreachable")    \
    X(ftpeAddressNotAvailable, 11, "address not available") \
    X(ftpeConnectionRefused, 12, "connection refused")      \
    X(ftpeCommandFailed, 13, "command failed")              \
    X(ftpeTransferCanceled, 14, "transfer canceled")        \
    X(ftpeUnknown, 15, "unknown")                           \
    X(ftpeResolveFailed, 16, "resolve failed")              \
    X(ftpeDisconnected, 17, "disconnected")                 \
    X(ftpeHostUnreachable, 18, "host unreachable")          \
    X(ftpeNoServer, 19, "no server")                        \
    X(ftpeBadURL, 20, "bad url")                            \
    X(ftpeLocalFileOpen, 21, "local file open")             \
    X(ftpeLocalFileWrite, 22, "local file write")           \
    X(ftpeLocalFileRead, 23, "local file read")             \
    X(ftpeNoRemoteFile, 24, "no remote file")               \
    X(ftpeReserved, 25, "reserved")                         \
    X(ftpeServerDown, 26, "server down")                    \
    X(ftpeLoginDenied, 27, "login denied")                  \
    X(ftpeDataTransfer, 28, "data transfer")                \
    X(ftpeTlsFailed, 29, "tls failed")
enum FtpError : std::uint8_t {
#define TAVRO_FTP_MEMBER(name, value, words) name = value,
    TAVRO_FTP_ERRORS(TAVRO_FTP_MEMBER)
#undef TAVRO_FTP_MEMBER
};
inline constexpr std::size_t FtpErrorCount = 0 TAVRO_FTP_ERRORS(TAVRO_FTP_COUNT);
#undef TAVRO_FTP_COUNT

// Whether a session protects its control connection (RFC 4217).
enum TFtpTls : std::uint8_t {
    ftptlsOff = 0,        // the design's session: no AUTH TLS
    ftptlsAuto = 1,       // AUTH TLS; plain only when the server refuses it
    ftptlsRequired = 2,   // AUTH TLS; a refusal ends the session before USER
};

// Argument `need` of OnFtpNeedInfo.
enum TFtpInfoNeeded : std::uint8_t {
    ftpnNone = 0,
    ftpnUserName = 1,
    ftpnUserPassword = 2,
    ftpnUserAccount = 3,
};

enum TTransferType : std::uint8_t {
    BinaryTransfer = 0,   // "TYPE I"
    AsciiTransfer = 1,    // "TYPE A"
};

// The completion event owed for the operation under way.
enum TCompletionKind : std::uint8_t {
    ckNone = 0,
    ckLoggedIn = 1,
    ckDirectoryChanged = 2,
    ckDirectoryCreated = 3,
    ckDirectoryDeleted = 4,
    ckFileDeleted = 5,
    ckFileReceived = 6,
    ckFileStored = 7,
    ckListingDone = 8,
    ckFileRenamed = 9,
};

// States of the session state machine: the reply awaited. One row a
// state; ReplyStateName's table (FtpNames.cpp) is made from the same rows.
// Any value that is no row behaves like rsIdle. Beyond the design: SIZE,
// REST and MDTM of a retrieve; the check of an empty listing (MLST, CWD
// where MLST is unknown); a folder's listing (ListFolder: MLSD or LIST,
// refused without ending the session) and the FEAT before ListURL's
// listing; the passive data connection of any transfer (EPSV, PASV, and
// rsDataConnect while ours is on its way); AUTH TLS, its handshake, PBSZ 0
// and PROT P.
#define TAVRO_FTP_REPLY_STATES(X)                                                           \
    X(rsGreeting, 0)                                                                        \
    X(rsUser, 1)                                                                            \
    X(rsPass, 2)                                                                            \
    X(rsAcct, 3)                                                                            \
    X(rsSyst, 5)                                                                            \
    X(rsInitialCwd, 6)                                                                      \
    X(rsListPwd, 7)                                                                         \
    X(rsListType, 8)                                                                        \
    X(rsListPort, 10)                                                                       \
    X(rsList, 12)                                                                           \
    X(rsRetrType, 20)                                                                       \
    X(rsRetrPort, 21)                                                                       \
    X(rsRetr, 22)                                                                           \
    X(rsRetrSize, 23) /* "SIZE " + RemoteFile, before the data connection */                \
    X(rsRetrRest, 24) /* "REST n" right before RETR: a retrieve continues its file */       \
    X(rsRetrMdtm, 25) /* "MDTM " + RemoteFile after SIZE, when the file may be continued */ \
    X(rsStorType, 30)                                                                       \
    X(rsStorPort, 31)                                                                       \
    X(rsStor, 32)                                                                           \
    X(rsRnfr, 40)                                                                           \
    X(rsRnto, 41)                                                                           \
    X(rsCommand, 50)                                                                        \
    X(rsQuit, 60)                                                                           \
    X(rsListFileType, 70)                                                                   \
    X(rsListFilePort, 71)                                                                   \
    X(rsListFile, 72)                                                                       \
    X(rsListCheckMlst, 73) /* "MLST " + RemoteFile */                                       \
    X(rsListCheckCwd, 74)  /* "CWD " + RemoteFile, when MLST is unknown */                  \
    X(rsFolderType, 75)    /* "TYPE A" */                                                   \
    X(rsFolderPort, 76)    /* PORT or EPRT accepted: the listing command next */            \
    X(rsFolder, 77)        /* "MLSD " or "LIST " + RemoteFile */                            \
    X(rsListFeat, 78)      /* "FEAT" before ListURL's listing outside active mode */        \
    X(rsEpsv, 80)          /* "EPSV" */                                                     \
    X(rsPasv, 81)          /* "PASV" */                                                     \
    X(rsDataConnect, 82)   /* no command: our data connection is on its way */              \
    X(rsAuth, 90)          /* AUTH TLS sent */                                              \
    X(rsTlsHandshake, 91)  /* the control connection's TLS handshake runs */                \
    X(rsPbsz, 92)          /* PBSZ 0 sent */                                                \
    X(rsProt, 93)          /* PROT P sent */                                                \
    X(rsIdle, 100)
enum TReplyState : std::int32_t {
#define TAVRO_FTP_MEMBER(name, value) name = value,
    TAVRO_FTP_REPLY_STATES(TAVRO_FTP_MEMBER)
#undef TAVRO_FTP_MEMBER
};

using TFtpInfoEvent = std::function<void(TObject* Sender, FtpInfo info, const std::string& addinfo)>;
using TFtpErrorEvent = std::function<void(TObject* Sender, FtpError error, const std::string& addinfo)>;
using TFtpInfoNeededEvent = std::function<void(TObject* Sender, TFtpInfoNeeded need, std::string& value)>;

// What ftpiSent shows in place of the password.
inline constexpr const char* FtpPasswordMask = "********";

// Reply text without CR LF beyond this many bytes ends the session: a server
// cannot make the component hold unbounded text.
constexpr std::size_t FtpMaxPartialReply = 64 * 1024;
// The same bound for a listing line that does not end.
constexpr std::size_t FtpMaxListingLine = 64 * 1024;
// Receive buffer asked for the data connection, accepted or connected. A
// chunk is at most 2048 bytes, so the kernel's automatic sizing sees a slow
// reader and keeps the window small; the sender then stalls on every window
// update. The system caps the value at its own limit.
constexpr std::int32_t FtpDataReceiveBuffer = 4 * 1024 * 1024;
// A store reads and sends the local file in blocks of this size.
constexpr std::int32_t FtpStoreBlock = 2048;
// The control connection's reader takes at most this much per read
// notification and then returns to the message loop, so timers, signals and
// the windows keep running while a server floods the connection.
constexpr std::size_t FtpControlReadBudget = 64 * 1024;
// A listing past either bound fails (ftpeDataTransfer with the text
// FtpListingTooLong): a server cannot make the component hold an endless one.
constexpr std::int64_t FtpMaxListingLines = 1000000;
constexpr std::int64_t FtpMaxListingBytes = 256LL * 1024 * 1024;
inline constexpr const char* FtpListingTooLong = "Listing too long";
// The final reply to a transfer command came and no data connection has
// been taken: the server's connection may still be on its way (or wait in
// the listen queue). After this long without one the transfer fails.
constexpr UINT FtpLateDataGraceMs = 2000;
// A kept session with nothing to do for this long ends with QUIT.
constexpr UINT FtpKeptSessionIdleMs = 2000;

class TFtp : public TOrvelSocket {
public:
    explicit TFtp(TComponent* owner = nullptr);
    ~TFtp() override;

    // --- Published properties -------------------------------------------
    // FtpServer: read is the socket's Server, write goes through SetServer.
    const std::string& FtpServer() const { return Server; }
    void SetFtpServer(const std::string& server) { SetServer(server); }
    // FtpPort: the socket's Port.
    WORD FtpPort() const { return Port; }
    void SetFtpPort(WORD port) { Port = port; }

    std::string UserName;
    std::string UserPassword;
    std::string UserAccount;
    std::string LocalFile;
    // A retrieve creates LocalFile as a new file and fails with
    // ftpeLocalFileOpen when the name is taken (a symbolic link included),
    // instead of truncating what is there.
    bool CreateNewLocalFile = false;
    // A binary retrieve in auto or passive mode (ResumeApplies) continues
    // LocalFile where an earlier attempt left it: the file is opened
    // without truncation and never through a link, and "REST n" goes right
    // before RETR when the SIZE reply gave a size at least the file's n
    // bytes and still the one recorded beside the file when it was started
    // (FtpResume.h); otherwise the file is emptied and started over. A
    // retrieve that fails leaves the file and its sidecar for the next
    // attempt; the owner removes them when it gives up. Otherwise the
    // retrieve opens LocalFile as CreateNewLocalFile says.
    bool ResumeLocalFile = false;
    std::string RemoteFile;
    std::string Ftp_URL;
    TTransferType TransferMode = BinaryTransfer;
    std::string InitialDirectory;
    // How the data connection of a transfer is made. Active sends exactly
    // TYPE, PORT and the transfer command; the others ask for passive mode
    // first and, for a binary retrieve, the file's size (SIZE).
    TDataMode DataMode = TDataMode::Active;
    // Which addresses of the server a URL operation may use: Any (a name's
    // IPv6 and IPv4 addresses, in the system's order, RFC 8305's staggered
    // connect), or one family only (tavro-ftp -4, -6). An address of the
    // other family in the link, or a name without one of this family, fails
    // as a lookup does (ftpeResolveFailed).
    enum class TIpFamily : std::uint8_t { Any, V4, V6 };
    TIpFamily IpFamily = TIpFamily::Any;
    // Where a link's path starts: Root (the design's way) sends the path as
    // written ("RETR /a/b"); Login sends it from the login folder ("RETR
    // a/b"; "%2F" at its start for the root). RemoteFile is set by it.
    TUrlPaths UrlPaths = TUrlPaths::Root;
    // Off (the design's way): RetrieveURL ends its session with QUIT once
    // the file is in. On: the session stays logged in and idle after the
    // retrieve, whatever its outcome, as long as the control connection is
    // sound; OnFtpIdle says so, after the completion event, and no
    // OnFtpQuit comes. The next RetrieveURL whose link has the same server,
    // port and login (SessionKeyFor) retrieves on it at once: TYPE, the data
    // connection and RETR, no connect, login or QUIT. A kept session ends
    // with QUIT by EndSession or Quit, or by itself after KeptSessionIdleMs
    // without a call; then OnFtpReady and OnFtpQuit come as at any end. If
    // the server closed it meanwhile, or closes it or answers 421 before
    // the first reply on it, the retrieve logs in afresh at once and
    // nothing is reported as an error (ftpiDisconnected only). A URL
    // operation for another server or login closes a kept session without
    // QUIT; an owner that wants the QUIT calls EndSession first.
    bool KeepSession = false;
    UINT KeptSessionIdleMs = FtpKeptSessionIdleMs;

    TFtpInfoEvent OnFtpInfo;
    TFtpInfoNeededEvent OnFtpNeedInfo;
    TNotifyEvent OnFtpReady;
    TFtpErrorEvent OnFtpError;

    // The published WinsockStarted property (the inherited field of the same
    // name is the control connection's flag): reading gives that flag,
    // writing True starts the sockets library, writing False unloads it.
    bool GetWinsockStarted() const { return WinsockStarted; }
    void SetWinsockStarted(bool on);

    // "TFtp 1.4.2"; writing is accepted and changes nothing that is read.
    const std::string& Version() const { return FVersion; }
    void SetVersion(const std::string& v) { FVersionWritten = v; }

    // Outcome of the last operation.
    bool Success() const { return FSuccess; }

    TNotifyEvent OnLoggedIn;
    TNotifyEvent OnDirectoryChanged;
    TNotifyEvent OnDirectoryCreated;
    TNotifyEvent OnDirectoryDeleted;
    TNotifyEvent OnFileDeleted;
    TNotifyEvent OnFileReceived;
    TNotifyEvent OnFileStored;
    TNotifyEvent OnListingDone;
    TNotifyEvent OnFileRenamed;
    TNotifyEvent OnFtpQuit;
    // A RetrieveURL under KeepSession has ended and its session stays open
    // and idle, ready for the next one.
    TNotifyEvent OnFtpIdle;
    // A trace: the session state machine has moved to `state`
    // (ReplyStateName in FtpNames.h names it). Nothing depends on it.
    std::function<void(TObject* Sender, TReplyState state)> OnReplyStateChange;

    TFTPServerType ServerType = ftpstDefault;

    // TLS on the control connection. With ftptlsOff the session is the
    // design's, command for command. Otherwise AUTH TLS follows the
    // greeting; once the handshake has checked the server (TlsHost, else
    // the session's host; TlsPin; TlsCaFile, see TTlsClientOptions), USER
    // and PASS go inside TLS, then PBSZ 0 and PROT P before SYST.
    TFtpTls Tls = ftptlsOff;
    std::string TlsHost;
    std::string TlsPin;
    std::string TlsCaFile;
    // The session's control connection is protected.
    bool ControlProtected() const { return ControlLink && ControlLink->Protected(); }
    // The control connection's TLS link (its certificate, version, session).
    const TTlsLink& ControlTls() const { return *ControlLink; }
    // The last data connection's TLS link (whether it was protected and
    // resumed the control connection's session), until the next one.
    const TTlsLink& DataTls() const { return *DataLink; }

    // TimeOutConnect and TimeOutArp are the inherited socket fields
    // (seconds, 0 = none). TimeOutIdle: seconds a session may wait for a
    // reply or for transfer data without a byte arriving before it ends
    // with ftpeTimeout; 0 = no limit.
    std::int32_t TimeOutIdle = 0;

    // Bounds of a listing (FtpMaxListingLines, FtpMaxListingBytes).
    std::int64_t ListingLineLimit = FtpMaxListingLines;
    std::int64_t ListingByteLimit = FtpMaxListingBytes;

    // --- Public, not published ------------------------------------------
    // An operation started by RetrieveFile or Quit is under way.
    bool Busy() const { return FBusy; }
    // Bytes moved over the current data connection; 0 when one is accepted.
    std::int64_t BytesTransferred() const { return FBytesTransferred; }
    // ResumeLocalFile is set and this retrieve may continue its file: the
    // mode is not active and the transfer binary.
    bool ResumeApplies() const;
    // Where the current retrieve's data goes in LocalFile: the bytes it
    // held when the server accepted REST, else 0. The whole file is this
    // plus BytesTransferred.
    std::int64_t RestartOffset() const { return FRestartOffset; }
    // The file's modification time MDTM gave for the current retrieve, as
    // written ("YYYYMMDDHHMMSS", UTC); asked only when the file may be
    // continued (ResumeApplies).
    const std::optional<std::string>& ModifiedTime() const { return ModifiedReplied; }
    // The last error reported (ftpeNone after a clean socket check).
    FtpError LastFtpError() const { return FLastFtpError; }
    // The command last sent (its first word, "RETR") and the final line of
    // the reply to it, "" until that reply has come: what a report of a
    // refusal may quote, never an earlier command's reply.
    const std::string& LastCommand() const { return lastCommand_; }
    const std::string& LastReply() const { return lastReply_; }
    // What the ready message saw of the operation that ended last; Judge
    // (FtpOutcome.h) tells from it whether the operation came whole. Success
    // can still fall after it, when the session fails while QUIT goes out.
    const TTransferSeen& TransferSeen() const { return FTransferSeen; }

    // The download: takes server and path from Ftp_URL, connects, logs in,
    // retrieves RemoteFile into LocalFile and quits; ends with OnFtpQuit.
    void RetrieveURL();
    // On a logged-in session: retrieve RemoteFile into LocalFile.
    void RetrieveFile();
    // End the session with QUIT.
    void Quit();
    // A logged-in session waits idle for the next RetrieveURL (KeepSession).
    bool SessionKept() const { return sessionKept_ && SessionOpen; }
    // RetrieveURL of `url` with this login would run on the kept session.
    bool KeptSessionServes(const std::string& url, const std::string& user, const std::string& password) const;
    // Ends a kept session with QUIT (then OnFtpReady, OnFtpQuit); nothing
    // when no session is kept.
    void EndSession();
    // Cancel a running transfer: IAC IP, IAC DM (urgent), ABOR, IAC DM.
    void StopTransfer();
    // End the session at once, in whatever step it is: every socket closes,
    // an incomplete retrieve's file goes, ftpeTransferCanceled is reported
    // and the quit message follows. Also while a URL session looks its host
    // up or connects; nothing without a session.
    void CancelSession();

    // Entry operations on a logged-in session (FtpOperations.cpp). Each is
    // refused with ftpiDisconnected without a session and with ftpiBusy
    // while Busy; otherwise it sets Busy and ends with the ready message and
    // its completion event. Success tells whether it completed.
    //
    // The current directory: PWD (its answer goes to InitialDirectory),
    // TYPE A, PORT, LIST. Fills ListingLines, ListingFiles, ListingDirs;
    // OnListingDone.
    void ListDirectory();
    // A listing of RemoteFile (a file or a folder): TYPE A, PORT,
    // "LIST " + RemoteFile; OnListingDone.
    void ListFile();
    // One folder, RemoteFile ("" for the login folder): TYPE A, the data
    // connection, "MLSD " (machine) or "LIST " + RemoteFile. A refusal of
    // the listing command (550 for a folder that is gone) reports
    // ftpiCommandFailed and ends the operation, not the session. Fills
    // ListingLines (and, by the parser, ListingFiles and ListingDirs);
    // OnListingDone.
    void ListFolder(bool machine);
    // Sends LocalFile to RemoteFile: TYPE I or A by TransferMode, PORT,
    // "STOR " + RemoteFile; OnFileStored. The local file is opened for
    // reading first (ftpeLocalFileOpen when it cannot be).
    void StoreFile();
    // Renames RemoteFile to newName: RNFR, RNTO; OnFileRenamed.
    void RenameFile(const std::string& newName);
    // One command whose positive reply ends the operation (CWD, MKD, RMD,
    // DELE, ...); `kind` names the completion event it owes.
    void SendFtpCommand(const std::string& command, TCompletionKind kind = ckNone);

    // Chained forms, like RetrieveURL: they take server and path from
    // Ftp_URL, connect, log in, run their operation and quit; each ends with
    // OnFtpQuit. ConnectURL only logs in and leaves the session open
    // (OnLoggedIn, OnFtpReady) for the entry operations above.
    void ConnectURL();
    // "LIST " + the path; the listing is saved to LocalFile unless it is empty.
    // With ListByMlsd, outside active mode, FEAT goes first, and when it
    // offers MLST the listing is "MLSD " + the path (MachineListing).
    void ListURL();
    bool ListByMlsd = false;
    // The last listing of ListURL came by MLSD (ListByMlsd): ListingLines hold its facts
    // (FtpMlsd.h), ListingFiles and ListingDirs its names, whole.
    bool MachineListing() const { return listMachine_; }
    // LocalFile to the path.
    void StoreURL();
    // The path to newName.
    void RenameURL(const std::string& newName);

    void HostResolved() override;

    // The raw lines and the names of the last listing (empty when
    // KeepListing is off).
    TStringList ListingLines;
    TStringList ListingFiles;
    TStringList ListingDirs;
    // Off: a listing fills none of the three lists and holds no line after
    // its OnListingEntry; its bounds still apply. For a caller that passes
    // each line on as it comes (a listing saved to LocalFile is written
    // from ListingLines: it needs this on).
    bool KeepListing = true;
    // Each whole line of a listing as it is parsed, with its name ("" when
    // the line names nothing: a total, a folder's own entry in MLSD).
    std::function<void(const std::string& line, const std::string& name, bool isDirectory)> OnListingEntry;

    // The data-connection sockets, owned.
    std::unique_ptr<TOrvelSocket> ListenSocket;
    std::unique_ptr<TOrvelSocket> DataSocket;

protected:
    // Event raising (FtpComponent.cpp).
    void ReportInfo(FtpInfo code, const std::string& text);
    void ReportError(FtpError code);
    void FailSession(FtpError code, const std::string& text = "Error");
    void PostReady();
    void ShutDownSockets();
    // What a fatal error, a shut-down and a dropped kept session share:
    // every socket closes, the session and its timers are over. No quit
    // message is posted here.
    void TearDownSession();
    void HandleFtpMessage(TMessage& message);
    // At the ready message: records what the operation came to and judges
    // it. One that did not come whole has not succeeded, whatever else was
    // reported, and a retrieve's file goes with it.
    void SettleOutcome(TCompletionKind kind);

    // Control connection (FtpControl.cpp).
    void SendLine(const std::string& command);
    void SendCommand(const std::string& command, TReplyState nextState);
    // The one way ReplyState changes.
    void SetReplyState(TReplyState state);
    void ReadReply(TObject* Sender);
    std::string ReadChunk();
    void ControlConnected(TObject* Sender);
    void ControlClosed(TObject* Sender);

    // Session state machine (FtpSession.cpp): the dispatch by ReplyState,
    // one method a step, and the steps every transfer shares.
    void HandleReplyLine(const std::string& line);
    void HandleSessionReply(const std::string& line);
    // The accepted PORT (or EPRT) of any transfer: its command goes out.
    void PortReply(char replyClass);
    // The reply to RETR or STOR: the size (RETR), the final reply, a 426
    // or a refusal.
    void TransferReply(const std::string& line);
    // A reply while our passive data connection is on its way.
    void DataConnectReply(char replyClass);
    void QuitReply(char replyClass);
    // Login (FtpLogin.cpp).
    void GreetingReply(char replyClass);
    void UserReply(char replyClass);
    void PassReply(char replyClass);
    void AcctReply(char replyClass);
    void SystReply(const std::string& line);
    void InitialCwdReply(char replyClass);
    // Listing, store, rename and single command (FtpSequences.cpp).
    void HandleSequenceReply(const std::string& line);
    void ListPwdReply(const std::string& line);
    void ListTypeReply(char replyClass);
    void ListingReply(const std::string& line);
    void StorTypeReply(char replyClass);
    void RnfrReply(char replyClass);
    void CommandReply(char replyClass);
    // Retrieve (FtpRetrieve.cpp): below, from TakeFileSize on.
    // The reply to a transfer's TYPE, the one data-connection step of
    // retrieve, listing and store: refused, the session ends; accepted, the
    // transfer's handler set goes in, SIZE goes out first for a binary
    // retrieve outside active mode, and the data connection is offered
    // (OfferDataConnection); an accepted PORT is awaited in portState.
    void TransferTypeReply(char replyClass, void (TFtp::*installHandlers)(), TReplyState portState);
    // Sends TYPE A or I for the transfer, remembering which was asked.
    void SendType(TTransferType type, TReplyState state);
    // The data connection of the transfer under way (TransferPortState):
    // PORT in active mode, EPSV otherwise.
    void OfferDataConnection();
    // The data connection is ready (PORT accepted, or ours connected): the
    // transfer command of `portState`'s transfer goes out.
    void StartTransferCommand(TReplyState portState);
    void AskFor(TFtpInfoNeeded need, std::string& value);
    void RefuseLogin();
    void DetectServerType(const std::string& line);
    void TakeFileSize(const std::string& line);
    // The reply to SIZE: a 213 gives the size; a file that may be continued
    // asks MDTM next, any other goes on to the data connection.
    void SizeReply(const std::string& line);
    // The reply to MDTM: a 213 gives the time; whether the file gets its
    // REST (ContinueOrStartOver); then the data connection.
    void MdtmReply(const std::string& line);
    // Resume (FtpResume.cpp's rules, FtpSession.cpp): after the MDTM reply,
    // REST to come (RestPending) or a fresh start; the reply to REST, then
    // RETR.
    void ContinueOrStartOver();
    void RestReply(const std::string& line);
    // Empties LocalFile and records the server's size and time beside it.
    bool StartFileOver();

    // URL operation (FtpUrl.cpp).
    void StepRetrieve();
    void StepQuit();
    // What the link says of this operation: the remote file, a login in the
    // link in place of the owner's, and the ;type= code.
    void TakeLinkParts(const FtpUrlParts& link);
    // The flags of a transfer under way, cleared for a new operation.
    void ClearTransferFlags();

    // The kept session (FtpKeptSession.cpp).
    // The retrieve of RetrieveURL has ended: keep the session or quit.
    void StepEndRetrieve();
    // RetrieveURL on a kept session that serves its link: true when taken.
    bool RetrieveOnKeptSession();
    // A kept session is closed without QUIT, before another session starts.
    void DropKeptSession();
    // The reused connection broke before its first reply: close it and log
    // in afresh for the same retrieve.
    void ReuseBroke();
    // The server ended a kept session that waited idle.
    void KeptSessionClosed();
    // Called where a session would end (the server's close, a sockets
    // error, a 421): true when the kept session took care of it.
    bool KeptSessionEnds();
    void KeptIdleTick(TObject* Sender);
    void StartMessage();

    // Data connection (FtpData.cpp).
    // Before a transfer's data connection is offered: nothing of an
    // earlier one counts for it.
    void ResetDataConnection();
    std::string PreparePortArgument();
    // PORT over IPv4, as designed; EPRT |2|address|port| (RFC 2428) over IPv6.
    std::string ActiveModeCommand();
    // A new listener for an active-mode transfer; `setLocalAddress` gives it
    // the control connection's own address and port 0, never all addresses.
    void OpenDataListener(const std::function<void()>& setLocalAddress);
    // The road to the server for a link: the design's IPv4 calls, or the
    // lookup of both families and the staggered connect.
    void ConnectToServer(const FtpUrlParts& link);
    void InstallRetrieveHandlers();
    // Takes the connection waiting on ListenSocket into DataSocket; false
    // when there was none, it came from another peer (turned away), or the
    // accept failed (the session ends unless an abort runs).
    bool AcceptDataConnection();
    void DataAccepted(TObject* Sender);
    void FileDataRead(TObject* Sender);
    void FileDataClosed(TObject* Sender);
    // Received file bytes (in their local form) into LocalFileHandle.
    void WriteReceived(const char* bytes, std::int64_t length);
    // The data half of a transfer has ended: DataDone, and the ready (and a
    // quit held back for it) when the final reply has come.
    void FinishDataHalf();
    // The final positive reply to a transfer command.
    void FinalReplyCame();
    // Takes a data connection that waits in the listen queue, if any.
    void TakePendingData();
    void LateDataTick(TObject* Sender);
    // No data connection came for a transfer the server called complete.
    void DataNeverCame();
    // A transfer ends without its data (refused, broken off, aborted before
    // its connection came): the data sockets close, an incomplete file
    // goes, Success falls and the ready message ends the operation. With a
    // text, ftpiCommandFailed reports it first.
    void EndTransferWithout(const std::optional<std::string>& why);
    // The quit held back while the data half finished (ControlLost).
    void PostHeldQuit();
    // Closes LocalFileHandle and removes the file of a retrieve that did
    // not complete.
    void DiscardIncompleteFile();

    // Passive data connection (FtpPassive.cpp).
    void EpsvReply(const std::string& line);
    void PasvReply(const std::string& line);
    // Connects DataSocket to the control connection's peer at `port`.
    void ConnectData(WORD port);
    void DataConnected(TObject* Sender);
    // An abort came while our data connection was on its way: the server's
    // reply to it ends the transfer, which has not started.
    void EndAbortedDataConnect();
    // The bookkeeping of a data connection that has just become the
    // transfer's, accepted or connected; the caller arranges its TLS.
    void DataConnectionTaken();

    // Listing reception (FtpListingSession.cpp).
    void InstallListingHandlers();
    void ListingDataRead(TObject* Sender);
    void ListingDataClosed(TObject* Sender);
    // One receive of listing data, cut into lines; the count received
    // (0: nothing waiting, -1: the receive failed).
    std::int32_t ReceiveListing();
    // Past ListingLineLimit or ListingByteLimit.
    void FailEndlessListing();
    void TakeCurrentDirectory(const std::string& line);
    // At the ready message of ListURL's listing: an empty listing of a
    // named path is no proof the path exists (vsftpd and pure-ftpd list a
    // missing folder as empty), so MLST, or CWD where MLST is unknown,
    // asks. True when the check went out; its reply posts the ready again.
    bool CheckEmptyListing();
    void ListCheckReply(const std::string& line);

    // Folder listing (FtpMlsd.cpp).
    void SendFolderCommand();
    void FolderReply(const std::string& line);
    // ListURL's FEAT answered: MLSD or LIST, then the listing.
    void ListFeatReply(const std::string& line);
    void ListAfterFeatures();

    // Store (FtpStore.cpp).
    void InstallStoreHandlers();
    void StoreDataAccepted(TObject* Sender);
    void SendStoreData();
    // The data half of a store is over: the connection closes.
    void EndStore();

    // Entry operations (FtpOperations.cpp).
    // An operation needs an open session that is not busy: otherwise it is
    // refused with ftpiDisconnected or ftpiBusy and changes nothing.
    bool MayStartOperation();
    bool BeginOperation(TCompletionKind kind);
    // Refuses a RemoteFile that no command line can carry (a control
    // character, or empty where a file is needed): reported, and the
    // component ready again; true when refused.
    bool RemoteFileRefused(bool fileNeeded);
    // URL forms (FtpUrl.cpp): steps 1 to 13 of the URL operation with the
    // given first step; false when no session was started. Only a listing
    // takes a ";type=d" link.
    bool StartURLSession(std::function<void()> firstStep, bool listing = false);
    void StepList();
    void StepStore();

    // TLS on the control connection (FtpTls.cpp).
    void SendUser();
    void AuthReply(const std::string& line);
    // TLS on the control connection now (after AUTH's 234, or at the
    // connect of an ftps:// link).
    void StartControlTls();
    void ControlTlsReady();
    void ControlTlsFailed();
    // The server's 2xx to QUIT: the session's last reply. Our TLS close goes
    // out after it; the connection's end, however it comes, is the end.
    void QuitAnswered();
    void AfterLogin();
    void ProtectionReply(const std::string& line);
    // The data connection's stream for the next transfer: the handlers go
    // on DataLink, which StartDataTls makes plain or protected.
    void UseDataLink(TNotifyEvent onRead, TNotifyEvent onClose);
    // For the data connection just taken: a fresh link, and on a protected
    // session its TLS handshake, offering the control connection's session,
    // once the server has answered the transfer command (DataTlsOwed until
    // then: pyftpdlib drops a data connection that speaks before its
    // transfer has begun, as ftplib and curl never do). False when the
    // session ended.
    bool StartDataTls();
    bool BeginDataTls();
    // A reply while DataTlsOwed: the transfer command's first answer (1xx
    // or 2xx) begins the data connection's TLS. False when the session
    // ended.
    bool DataTlsMayBegin(const std::string& line);
    void DataTlsFailed();
    // DataLink->Reset(), keeping the session the server gave on it.
    void ResetDataLink();
    TTlsSessionRef DataSessionToOffer();

    // Sockets errors (FtpSocketErrors.cpp).
    bool CheckSocketError();

    // Time-outs (FtpTimeOut.cpp).
    void SocketTimedOut(TObject* Sender);
    void IdleTick(TObject* Sender);
    void NoteActivity();
    bool AwaitingPeer() const;

    // --- Fields, in the design's order ----------------------------------
    std::int64_t FBytesTransferred = 0;
    std::function<void(const std::string&)> LineHandler;
    // Where each reply ends, for the state machine and for the log.
    TReplyEnds ReplyEnds;
    TReplyLogBound ReplyLog;
    TUntypedFile LocalFileHandle;
    bool SessionOpen = false;
    bool FileOpen = false;
    std::string RenameTarget;
    bool Chained = false;
    bool SaveListing = false;
    std::function<void()> Continuation;
    bool InReplyHandler = false;
    bool Aborting = false;
    TCompletionKind CompletionKind = ckNone;
    bool DataDone = false;
    bool ControlDone = false;
    char DataBuffer[2049]{};
    TReplyState ReplyState = rsIdle;   // written through SetReplyState only
    bool ShutDown = false;
    std::string PartialReply;
    std::string PartialDataLine;
    FtpError FLastFtpError = ftpeNone;
    bool FBusy = false;

    bool FSuccess = false;
    std::string FVersion;
    std::string FVersionWritten;

    // The last size announced for the current transfer that reads as a
    // number (the retrieve's preliminary reply, the store's own file).
    std::optional<std::int64_t> AnnouncedSize;
    TTransferSeen FTransferSeen;
    // The file this retrieve created, until the retrieve has completed; it
    // is removed when the retrieve fails.
    std::string CreatedFile;
    // Idle time-out: seconds left before a silent session is ended.
    std::unique_ptr<TTimer> IdleTimer;
    std::int32_t IdleCount = 0;
    // A store is sending from inside its accept handler.
    bool StoreSending = false;
    // A store holds its data connection and waits for STOR to go out.
    bool StoreWaiting = false;
    // The server's data connection for the current transfer was taken.
    bool DataArrived = false;
    // The server closed the control connection after the final reply while
    // the data was still arriving: the ready and quit messages wait for the
    // data half.
    bool ControlLost = false;
    // The server answered QUIT with 2xx on this control connection.
    bool QuitReplied = false;
    // Runs from the final reply while no data connection has come.
    std::unique_ptr<TTimer> LateDataTimer;
    // The control port of this session: the link's, else FtpPort.
    WORD SessionPort = 21;
    // The state whose accepted PORT starts the transfer under way
    // (rsRetrPort, rsListPort, rsListFilePort, rsStorPort): where the data
    // step goes on once the data connection is ready.
    TReplyState TransferPortState = rsIdle;
    // The size a reply to SIZE gave for this retrieve; used when the
    // preliminary reply to RETR announces none.
    std::optional<std::int64_t> SizeReplied;
    // The modification time a reply to MDTM gave for this retrieve, as
    // written; asked only when the file may be continued.
    std::optional<std::string> ModifiedReplied;
    // This retrieve continues its file (ResumeApplies at its start): a
    // failure keeps the file.
    bool Resuming = false;
    // The bytes LocalFile held when this retrieve opened it.
    std::int64_t ResumeHave = 0;
    // REST ResumeHave goes out before RETR, once the data connection is ready.
    bool RestPending = false;
    std::int64_t FRestartOffset = 0;

    // The kept session: its key (set when a session starts), whether it
    // waits idle, whether a retrieve on it has had no reply yet, and what
    // the posted start is to do.
    TFtpSessionKey sessionKey_;
    bool sessionKept_ = false;
    // The type the server agreed to on this control connection (none until
    // a TYPE was accepted): a kept session sends TYPE only to change it.
    std::optional<TTransferType> sessionType_;
    TTransferType typeAsked_ = BinaryTransfer;
    bool reuseUnconfirmed_ = false;
    enum class TPendingStart : std::uint8_t { None, OnKeptSession, Afresh };
    TPendingStart pendingStart_ = TPendingStart::None;
    bool startPosted_ = false;
    // OnFtpIdle is owed at the end of the ready message that kept the session.
    bool idleOwed_ = false;
    std::unique_ptr<TTimer> KeptTimer;
    // Counts the control connections started: WM_FTPKEPTCLOSED names its own.
    std::uint32_t sessionSerial_ = 0;
    // The control connection's byte stream: plain, or TLS after AUTH TLS.
    std::unique_ptr<TTlsLink> ControlLink;
    // The data connection's byte stream: TLS when the control's is.
    std::unique_ptr<TTlsLink> DataLink;
    // The data connection came before the server answered its transfer
    // command: its TLS handshake starts with that answer.
    bool DataTlsOwed = false;
    // The newest TLS session the server handed out on a data connection of
    // this control connection, and the last one a data connection offered
    // (DataSessionToOffer: a TLS 1.3 server takes each session once).
    TTlsSessionRef DataResume;
    TTlsSessionRef DataOffered;
    // This session's link is ftps://: TLS from the connect, before the
    // greeting, whatever Tls says.
    bool ImplicitTls = false;
    // The transfer command under way has had its first answer (1xx or 2xx);
    // cleared whenever a transfer command goes out.
    bool TransferAnswered = false;
    // ListURL's listing is to be checked should it come back empty.
    bool checkEmptyListing_ = false;
    // Lines of the current listing so far, kept or not.
    std::int64_t listingLineCount_ = 0;
    // The three lists and the count emptied for a new listing.
    void ClearListing();
    // ListFolder asks for MLSD rather than LIST.
    bool folderMachine_ = false;
    // ListURL's FEAT reply, all its lines, and whether it offered MLSD.
    std::string featReply_;
    bool listMachine_ = false;
    std::string lastCommand_;
    std::string lastReply_;
    // Text transfers: the wire's line ends turned into LF for the file
    // (retrieve), LF into CR LF for the wire (store).
    TTextFromWire textFromWire_;
    std::string textChunk_;
    std::string storeWire_;
};
