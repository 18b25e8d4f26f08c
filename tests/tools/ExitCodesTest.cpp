// tavro-ftp's exit status for each cause of a failed run.
#include "tools/ExitCodes.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolExit, EachCauseHasItsStatus)
{
    struct Case {
        ToolEnd end;
        ToolExit status;
    };
    const Case cases[] = {
        {{ftpeBadURL}, ToolExitUrl},
        {{ftpeNoServer}, ToolExitUrl},
        {{ftpeResolveFailed}, ToolExitResolve},
        {{ftpeConnectionRefused}, ToolExitConnect},
        {{ftpeNetworkUnreachable}, ToolExitConnect},
        {{ftpeHostUnreachable}, ToolExitConnect},
        {{ftpeLoginDenied, 530}, ToolExitLogin},
        {{ftpeTimeout}, ToolExitTimeout},
        {{ftpeLocalFileOpen}, ToolExitLocalWrite},
        {{ftpeLocalFileWrite}, ToolExitLocalWrite},
        {{ftpeLocalFileRead}, ToolExitLocalRead},
        {{ftpeConnectionReset}, ToolExitNetwork},
        {{ftpeDisconnected, 0, false, true, true}, ToolExitIncomplete},
        {{ftpeCommandFailed, 502}, ToolExitRemoteFile},
        // A passive-only refusal of every data mode is no connection.
        {{ftpeCommandFailed, 425}, ToolExitConnect},
        // No error, but the server refused RETR, STOR, LIST or RNFR.
        {{ftpeNone, 550, true}, ToolExitRemoteFile},
        // Refused because the data connection could not be made, or broke.
        {{ftpeNone, 425, true}, ToolExitConnect},
        {{ftpeNone, 426, true}, ToolExitNetwork},
        {{ftpeNone, 451, true, true}, ToolExitNetwork},
        // Both halves came, short of the size.
        {{ftpeNone, 0, false, true, true}, ToolExitIncomplete},
        // The server closed before the end, without a reply.
        {{ftpeNone}, ToolExitNetwork},
        {{ftpeInternal}, ToolExitFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolExitFor(c.end), c.status) << int(c.end.firstError) << " " << c.end.refusalCode;
}

}  // namespace
