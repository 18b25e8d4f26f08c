#include "ftp/FtpNames.h"

#include <iterator>

namespace {

// The words of each code, made from the rows that make the enumerations.
#define TAVRO_FTP_WORDS(name, value, words) words,
constexpr const char* InfoWords[] = {TAVRO_FTP_INFOS(TAVRO_FTP_WORDS)};
constexpr const char* ErrorWords[] = {TAVRO_FTP_ERRORS(TAVRO_FTP_WORDS)};
#undef TAVRO_FTP_WORDS

// A code is its row's index: the values run from 0 without a gap.
#define TAVRO_FTP_VALUE(name, value, words) value,
constexpr int InfoValues[] = {TAVRO_FTP_INFOS(TAVRO_FTP_VALUE)};
constexpr int ErrorValues[] = {TAVRO_FTP_ERRORS(TAVRO_FTP_VALUE)};
#undef TAVRO_FTP_VALUE

template <std::size_t N>
constexpr bool RunsFromZero(const int (&values)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] != static_cast<int>(i))
            return false;
    return true;
}
static_assert(RunsFromZero(InfoValues) && std::size(InfoWords) == FtpInfoCount);
static_assert(RunsFromZero(ErrorValues) && std::size(ErrorWords) == FtpErrorCount);

#define TAVRO_FTP_STATE_ROW(name, value) {name, #name},
constexpr TReplyStateRow StateRows[] = {TAVRO_FTP_REPLY_STATES(TAVRO_FTP_STATE_ROW)};
#undef TAVRO_FTP_STATE_ROW

}

std::string InfoName(FtpInfo info)
{
    if (info < FtpInfoCount)
        return InfoWords[info];
    return "info " + std::to_string(info);
}

std::string ErrorName(FtpError error)
{
    if (error < FtpErrorCount)
        return ErrorWords[error];
    return "error " + std::to_string(error);
}

std::span<const TReplyStateRow> ReplyStateRows()
{
    return StateRows;
}

std::string ReplyStateName(TReplyState state)
{
    for (const TReplyStateRow& row : StateRows)
        if (row.state == state)
            return row.name;
    return "state " + std::to_string(static_cast<std::int32_t>(state));
}
