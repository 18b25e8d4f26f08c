/*
 * Turns error codes and refused commands into the words shown to the user. The table is indexed
 * directly by the code, so its order is part of its meaning: a new FtpError value needs its text
 * at the same position.
 */
#include "ftp/FtpErrorTexts.h"

#include "ftp/Ftp.h"

#include <iterator>

namespace {
// One text for each FtpError, in the order of its values.
constexpr const char* Texts[] = {
    "",
    "The winsock DLL could not be loaded.",
    "The network is down and a connection could not be established",
    "The address specified in FTPServer could not be resolved",
    "An internal error occured. (you should not receive this error)",
    "The winsock interface has failed",
    "The connection was aborted due to timeout or other error",
    "The connection was reset by the remote server",
    "No connection occured before the specified timeout",
    "The maximum number of sockets are already in use",
    "The winsock interface has detected that the network is unreachable",
    "The specified remote address is not available from this host",
    "The remote server forcefully rejected the connection",
    "A basic FTP command was not recognized by the FTP server",
    "The transfer was canceled with a StopTransfer call.",
    "An unknown error happened (you should not receive this error)",
    "An error occured while trying to resolve the server address",
    "The component disconnected before the transaction completed",
    "The host is not reachable from this machine at this time",
    "No server specified in FtpServer.",
    "An improperly format URL has been specified",
    "The file specified in LocalFile could not be opened.",
    "An error occured while writing to LocalFile (such as disk full)",
    "An error occured while reading from LocalFile",
    "The file specified as a parameter or in RemoteFile was not found",
    "",
    "The FTP server is down and not accepting connections",
    "Access to the server was denied at login ",
    "An error occured while transferring data",
    "The secure (TLS) connection to the server failed",
};
// Catches a text missing or left over, but not two texts that have changed places.
static_assert(std::size(Texts) == FtpErrorCount, "one text for each FtpError");
}

// Takes a plain int and checks the range before indexing. With the 30 texts here, code 29 gives
// the TLS text, while -1 and 30 give an empty string, as do codes 0 and 25, whose entries are
// empty.
std::string FtpErrorText(int code)
{
    if (code < 0 || static_cast<std::size_t>(code) >= FtpErrorCount)
        return std::string();
    return Texts[code];
}

// An empty addinfo means that nothing better is known about the refusal; any other text is passed
// on unchanged.
std::string CommandFailedText(const std::string& addinfo)
{
    return addinfo.empty() ? std::string("permission denied. ") : addinfo;
}
