// Names of the component's codes, for traces and test output: the words
// of an FtpInfo or FtpError code and the name of a ReplyState value.
#pragma once

#include "ftp/Ftp.h"

#include <cstdint>
#include <span>
#include <string>

// "sent", "transfer done", ...; a code outside the enumeration gives
// "info " and its number.
std::string InfoName(FtpInfo info);
// "command failed", "data transfer", ...; outside it, "error " and the number.
std::string ErrorName(FtpError error);
// "rsRetrPort", "rsIdle", ...; any other value (it behaves like rsIdle)
// gives "state " and its number.
std::string ReplyStateName(TReplyState state);

// Every state of TAVRO_FTP_REPLY_STATES with its name, in the rows' order.
struct TReplyStateRow {
    TReplyState state;
    const char* name;
};
std::span<const TReplyStateRow> ReplyStateRows();
