// tavro-ftp's exit status for each cause of a failed run.
#include "tools/ExitCodes.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolExit, EachCauseHasItsStatus)
{
    struct Case {
        FtpError error;
        bool refused;
        bool incomplete;
        ToolExit status;
    };
    const Case cases[] = {
        {ftpeBadURL, false, false, ToolExitUrl},
        {ftpeNoServer, false, false, ToolExitUrl},
        {ftpeResolveFailed, false, false, ToolExitResolve},
        {ftpeConnectionRefused, false, false, ToolExitConnect},
        {ftpeNetworkUnreachable, false, false, ToolExitConnect},
        {ftpeHostUnreachable, false, false, ToolExitConnect},
        {ftpeLoginDenied, false, false, ToolExitLogin},
        {ftpeTimeout, false, false, ToolExitTimeout},
        {ftpeLocalFileOpen, false, false, ToolExitLocalWrite},
        {ftpeLocalFileWrite, false, false, ToolExitLocalWrite},
        {ftpeLocalFileRead, false, false, ToolExitLocalRead},
        {ftpeConnectionReset, false, false, ToolExitNetwork},
        {ftpeDisconnected, false, true, ToolExitIncomplete},
        {ftpeCommandFailed, false, false, ToolExitRemoteFile},
        // No error, but the server refused RETR, STOR, LIST or RNFR.
        {ftpeNone, true, false, ToolExitRemoteFile},
        // Both halves came, short of the size.
        {ftpeNone, false, true, ToolExitIncomplete},
        // The server closed before the end, without a reply.
        {ftpeNone, false, false, ToolExitNetwork},
        {ftpeInternal, false, false, ToolExitFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolExitFor(c.error, c.refused, c.incomplete), c.status) << int(c.error);
}

}  // namespace
