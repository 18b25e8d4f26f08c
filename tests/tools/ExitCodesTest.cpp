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
        // By the command refused: STOR, RNFR or RNTO, LIST or the check of
        // an empty listing, EPSV or PASV.
        {{ftpeNone, 553, true, false, false, "STOR"}, ToolExitUploadRefused},
        {{ftpeNone, 550, true, true, false, "STOR"}, ToolExitUploadRefused},
        {{ftpeNone, 426, true, true, false, "STOR"}, ToolExitNetwork},
        {{ftpeNone, 550, true, false, false, "RNFR"}, ToolExitRenameRefused},
        {{ftpeNone, 553, true, false, false, "RNTO"}, ToolExitRenameRefused},
        {{ftpeCommandFailed, 550, false, false, false, "LIST"}, ToolExitFolderMissing},
        {{ftpeNone, 550, true, false, false, "MLST"}, ToolExitFolderMissing},
        {{ftpeNone, 550, true, false, false, "CWD"}, ToolExitFolderMissing},
        {{ftpeCommandFailed, 502, false, false, false, "PASV"}, ToolExitPassiveRefused},
        {{ftpeNone, 550, true, false, false, "RETR"}, ToolExitRemoteFile},
        // TLS: a refused certificate, another failure, a refusal of TLS.
        {{ftpeTlsFailed, 0, false, false, false, "", tlseUntrusted}, ToolExitCertificate},
        {{ftpeTlsFailed, 0, false, false, false, "", tlseHostName}, ToolExitCertificate},
        {{ftpeTlsFailed, 0, false, false, false, "", tlsePin}, ToolExitCertificate},
        {{ftpeTlsFailed, 0, false, false, false, "", tlseHandshake}, ToolExitTls},
        {{ftpeTlsFailed, 0, false, false, false, "", tlseVersion}, ToolExitTls},
        {{ftpeTlsFailed, 500, false, false, false, "AUTH"}, ToolExitTlsRefused},
        {{ftpeTlsFailed, 502, false, false, false, "PROT"}, ToolExitTlsRefused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolExitFor(c.end), c.status) << int(c.end.firstError) << " " << c.end.refusalCode;
}

}  // namespace
