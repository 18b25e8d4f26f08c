// The component without a server: properties, messages, the sockets-error
// table, the reply filter, server-type detection and URL refusals.
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"

#include "ftp/FtpNames.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

// Each test builds a fresh component, sets a field or calls a method on it directly, and then
// compares what came out with plain values or with the event log of an FtpRecorder. Handlers
// called inside the tested method are in the log at once, while posted window messages arrive only
// when the test pumps the loop through WaitQuits or PumpFor. Tests that expect silence therefore
// pump for a moment before they look at the log. Most tests are tables of cases, and the loops
// build a new component per case because state such as ShutDown would carry over into the next
// one.
TEST(FtpComponent, ConstructionValues)
{
    TFtpProbe ftp;
    EXPECT_EQ(ftp.Version(), "TFtp 1.4.2");
    // The setter accepts a value but has no effect: Version() reads the same before and after the
    // call.
    ftp.SetVersion("something else");
    EXPECT_EQ(ftp.Version(), "TFtp 1.4.2");
    EXPECT_EQ(ftp.FtpPort(), 21);
    // The component's own flag starts false although both of its sockets already report Winsock as
    // started, so the two kinds of flag must not be taken for one another.
    EXPECT_FALSE(ftp.GetWinsockStarted());
    EXPECT_TRUE(ftp.ListenSocket->WinsockStarted);
    EXPECT_TRUE(ftp.DataSocket->WinsockStarted);
    EXPECT_FALSE(ftp.Busy());
    EXPECT_FALSE(ftp.Success());
    EXPECT_EQ(ftp.TransferMode, BinaryTransfer);
    EXPECT_EQ(ftp.ServerType, ftpstDefault);
    EXPECT_EQ(ftp.LastFtpError(), ftpeNone);
    // Checked at compile time: a 32-bit signed count would overflow at 2147483648 bytes.
    static_assert(std::is_same_v<decltype(ftp.BytesTransferred()), std::int64_t>,
                  "files of 2 GiB and more are counted");
}

TEST(FtpComponent, WinsockStartedPropertyStartsAndUnloads)
{
    TFtp ftp;
    ftp.SetWinsockStarted(true);
    EXPECT_TRUE(ftp.GetWinsockStarted());
    ftp.SetWinsockStarted(false);
    EXPECT_FALSE(ftp.GetWinsockStarted());
    // The property and the field behind the loading must agree after the unload, so both are read.
    EXPECT_FALSE(ftp.WinsockLoaded);
}

TEST(FtpComponent, ReadyAndErrorMessages)
{
    TFtp ftp;
    FtpRecorder rec(ftp);
    // Posted messages wait in the queue until WaitQuits pumps it, and they are handled in posting
    // order. The quit goes last, so once it is counted the other two have been handled as well.
    PostMessageA(ftp.WindowHandle, WM_FTPREADY, 0, 0);
    PostMessageA(ftp.WindowHandle, WM_FTPERROR, 0x1C, 0);   // low byte: ftpeDataTransfer
    PostMessageA(ftp.WindowHandle, WM_FTPQUIT, 0, 0);
    ASSERT_TRUE(rec.WaitQuits(1));
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"ready", "error data transfer: Error", "quit"}));
}

// One row: the code placed in LastError, the error it must become, and the exact text handed to
// the error event.
struct SocketErrorCase {
    WORD code;
    FtpError error;
    const char* text;
};

TEST(FtpComponent, SocketErrorsAreFatalWithTheirTexts)
{
    // Several codes may share one error: 10004, 10038 and 10058 all give ftpeInternal with the
    // same text. 10059 shows the ftpeUnknown result.
    const SocketErrorCase cases[] = {
        {10093, ftpeWinsockNotLoaded, "Winsock not initialized"},
        {10050, ftpeNetworkDown, "Network down"},
        {10013, ftpeInvalidAddress, "Invalid address specified"},
        {10004, ftpeInternal, "Unexpected internal error in component"},
        {10038, ftpeInternal, "Unexpected internal error in component"},
        {10058, ftpeInternal, "Unexpected internal error in component"},
        {10052, ftpeWinsockFailed, "General Winsock Error"},
        {10055, ftpeWinsockFailed, "General Winsock Error"},
        {10053, ftpeConnectionAborted, "Connection aborted due to timeout or other failure"},
        {10054, ftpeConnectionReset, "Connection reset by remote side"},
        {10060, ftpeTimeout, "timeout"},
        {10024, ftpeOutOfSockets, "Out of sockets"},
        {10051, ftpeNetworkUnreachable, "Network unreachable"},
        {10049, ftpeAddressNotAvailable, "Address not available"},
        {10061, ftpeConnectionRefused, "Connection Refused"},
        {11001, ftpeResolveFailed, "Address resolution error"},
        {11003, ftpeResolveFailed, "Address resolution error"},
        {10065, ftpeHostUnreachable, "Host Unreachable"},
        {10059, ftpeUnknown, "Unknown Error"},
    };
    for (const SocketErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        // A new component for each code, because the first reported error sets ShutDown and
        // silences later checks.
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        // Setting the field stands in for a failed socket call, so no network is needed.
        ftp.LastError = c.code;
        EXPECT_TRUE(ftp.CheckSocketError());
        EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{c.error});
        EXPECT_EQ(rec.ErrorTexts, std::vector<std::string>{c.text});
        EXPECT_EQ(ftp.LastFtpError(), c.error);
        EXPECT_TRUE(ftp.ShutDown);
        // Shut down: a later check reports nothing.
        EXPECT_TRUE(ftp.CheckSocketError());
        // The second check still returns true, so a caller stops as before, but the error count
        // stays at one.
        EXPECT_EQ(rec.Errors, 1);
        // FailSession and ShutDownSockets each post a quit.
        EXPECT_TRUE(rec.WaitQuits(2));
        EXPECT_EQ(rec.Quits, 2);
    }
}

TEST(FtpComponent, NoSocketErrorReportsNothing)
{
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    // Zero means no error: the check returns false and leaves the last error at ftpeNone.
    ftp.LastError = 0;
    EXPECT_FALSE(ftp.CheckSocketError());
    EXPECT_EQ(ftp.LastFtpError(), ftpeNone);
    // A wrongly posted message would show up only after pumping, so the log is read after 50 ms of
    // it.
    PumpFor(50);
    EXPECT_TRUE(rec.Events.empty()) << rec.Dump();
}

// The lines fed in, in order, and those of them that must get past the filter to the state
// handling.
struct FilterCase {
    std::vector<std::string> lines;
    std::vector<std::string> reached;
};

TEST(FtpComponent, MultiLineFilterPassesOnlyClosingLines)
{
    const FilterCase cases[] = {
        {{"230-Welcome", "230-more", "230 done"}, {"230 done"}},
        {{"220-a", "220-b", "plain text", "220 ok"}, {"220 ok"}},
        {{"", "200 ok"}, {"200 ok"}},
        {{"12", "200 x"}, {"12", "200 x"}},
        {{"230-x", "2301 no", "230 y", "250 next"}, {"230 y", "250 next"}},
    };
    for (const FilterCase& c : cases) {
        TFtpProbe ftp;
        std::vector<std::string> reached;
        // rsInitialCwd answers every line it gets and goes idle: a clear mark.
        for (const std::string& line : c.lines) {
            ftp.SetReplyState(rsInitialCwd);
            ftp.HandleReplyLine(line);
            if (ftp.ReplyState == rsIdle)
                reached.push_back(line);
        }
        EXPECT_EQ(reached, c.reached);
        EXPECT_FALSE(ftp.ReplyEnds.Open());
    }
}

TEST(FtpComponent, ServerTypeFromSystReply)
{
    // Where names overlap the narrower one must win: "UNIX and NCSA" gives ftpstNCSA, and "VM with
    // VPS" gives ftpstVMVPS rather than ftpstVM. Case does not matter, as "vms ucx" shows. A 500
    // reply is not believed even though it contains UNIX.
    const std::pair<const char*, TFTPServerType> cases[] = {
        {"215 UNIX Type: L8", ftpstUNIX},
        {"215 UNIX and NCSA", ftpstNCSA},
        {"215 VMS MultiNet V3.5", ftpstVmsMultinet},
        {"215 vms ucx", ftpstVmsUcx},
        {"215 VM/CMS", ftpstVM},
        {"215 VM with VPS", ftpstVMVPS},
        {"215 MVS is the operating system", ftpstMVS},
        {"215 CLIX", ftpstClix},
        {"215 ULTRIX", ftpstULTRIX},
        {"215 QVT", ftpstQVT},
        {"215 Chameleon", ftpstChameleon},
        {"500 UNIX unknown command", ftpstDefault},
        {"215 Windows_NT", ftpstDefault},
        {"215", ftpstDefault},
    };
    for (const auto& [line, type] : cases) {
        SCOPED_TRACE(line);
        TFtpProbe ftp;
        // Starting from a type other than the default proves that an unrecognised reply resets the
        // field instead of leaving it alone.
        ftp.ServerType = ftpstMVS;
        ftp.DetectServerType(line);
        EXPECT_EQ(ftp.ServerType, type);
    }
}

TEST(FtpComponent, FileSizeFromPreliminaryReply)
{
    // The size is the number in the parentheses before "bytes"; a missing or unclosed parenthesis
    // reports no size at all.
    const std::pair<const char*, const char*> cases[] = {
        {"150 Opening BINARY mode data connection for x.zip (20480 bytes)", "20480"},
        {"150 Opening data connection for x (1234 bytes).", "1234"},
        {"150 Opening data connection for x", nullptr},
        {"150 Opening (20480", nullptr},
    };
    for (const auto& [line, size] : cases) {
        SCOPED_TRACE(line);
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ftp.TakeFileSize(line);
        if (size)
            EXPECT_EQ(rec.Events, std::vector<std::string>{std::string("file size: ") + size});
        else
            EXPECT_TRUE(rec.Events.empty());
    }
}

TEST(FtpComponent, UrlsRefusedBeforeAnySession)
{
    // A missing host gets its own error, ftpeNoServer; the other rows are ftpeBadURL. Line breaks
    // are refused because a path such as "/a\r\nDELE b" would otherwise put a second command on
    // the control connection. The explicit length keeps the embedded zero byte, where a plain C
    // string would end.
    const std::pair<std::string, FtpError> cases[] = {
        {"ftp:/127.0.0.1/file", ftpeBadURL},
        {"http://127.0.0.1/file", ftpeBadURL},
        {"ftp://127.0.0.1", ftpeBadURL},
        {"ftp:///file", ftpeNoServer},
        {"ftp://127.0.0.1/a\r\nDELE b", ftpeBadURL},
        {"ftp://127.0.0.1/a\nb", ftpeBadURL},
        {std::string("ftp://127.0.0.1/a\0b", 20), ftpeBadURL},
        {"ftp://127.0.0.1/a\tb", ftpeBadURL},
        {"ftp://127.0.0.1/a\x7f", ftpeBadURL},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        // A server set beforehand makes it visible if a refused URL overwrites it.
        ftp.SetFtpServer("10.1.2.3");
        ftp.Ftp_URL = url;
        ftp.RetrieveURL();
        EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{error});
        EXPECT_FALSE(ftp.Success());
        EXPECT_FALSE(ftp.Chained);
        EXPECT_EQ(ftp.FtpServer(), "10.1.2.3");   // nothing of the URL was taken
        EXPECT_EQ(ftp.SocketHandle, INVALID_SOCKET);
        // A refusal starts no session, so no quit message may follow even after pumping.
        PumpFor(50);
        EXPECT_EQ(rec.Quits, 0);
    }
}

TEST(FtpComponent, OperationsWithoutSessionAreRefused)
{
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    // Neither call needs a pump: each reports "disconnected" before it returns.
    ftp.RetrieveFile();
    ftp.Quit();
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"disconnected", "disconnected"}));
}

TEST(FtpNames, CodesAndStatesByName)
{
    EXPECT_EQ(InfoName(ftpiConnected), "connected");
    EXPECT_EQ(InfoName(ftpiSent), "sent");
    EXPECT_EQ(InfoName(ftpiListingLine), "listing line");
    EXPECT_EQ(InfoName(static_cast<FtpInfo>(15)), "info 15");
    EXPECT_EQ(ErrorName(ftpeNone), "none");
    EXPECT_EQ(ErrorName(ftpeCommandFailed), "command failed");
    EXPECT_EQ(ErrorName(ftpeDataTransfer), "data transfer");
    EXPECT_EQ(ErrorName(ftpeTlsFailed), "tls failed");
    EXPECT_EQ(ErrorName(static_cast<FtpError>(30)), "error 30");
    EXPECT_EQ(ReplyStateName(rsRetrRest), "rsRetrRest");
    EXPECT_EQ(ReplyStateName(rsIdle), "rsIdle");
    // The names come from the rows that make the enumeration: each row's
    // own, none twice, and a value that is no row is told by its number.
    std::set<std::string> names;
    std::set<std::int32_t> values;
    for (const TReplyStateRow& row : ReplyStateRows()) {
        EXPECT_EQ(ReplyStateName(row.state), row.name);
        EXPECT_EQ(std::string(row.name).substr(0, 2), "rs") << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(values.insert(row.state).second) << row.name;
    }
    EXPECT_EQ(names.size(), 40u);
    for (const std::int32_t other : {4, 99, -1})
        EXPECT_EQ(ReplyStateName(static_cast<TReplyState>(other)), "state " + std::to_string(other));
}

TEST(FtpNames, EveryStateChangeIsReportedOnceAndAnyValueIsKept)
{
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    ftp.SetReplyState(rsRetr);
    ftp.SetReplyState(rsRetr);
    // Not a state of the table: kept, and it behaves like rsIdle.
    ftp.SetReplyState(static_cast<TReplyState>(99));
    ftp.HandleReplyLine("226 Transfer complete");
    EXPECT_EQ(ftp.ReplyState, 99);
    EXPECT_EQ(rec.States, (std::vector<std::string>{"rsRetr", "state 99"}));
    PumpFor(50);
    EXPECT_TRUE(rec.Events.empty()) << rec.Dump();
}
