#include "ftp/FtpReplyLines.h"

#include "ftp/Ftp.h"

#include <algorithm>

bool TReplyEnds::Ends(const std::string& line)
{
    if (open_) {
        if (line.compare(0, 4, code_ + " ") != 0)
            return false;
        open_ = false;
        return true;
    }
    if (line.size() >= 4 && line[3] == '-') {
        open_ = true;
        code_ = line.substr(0, 3);
        return false;
    }
    return true;
}

std::string GroupedDigits(std::int64_t number)
{
    std::string digits = std::to_string(number);
    const std::size_t first = digits[0] == '-' ? 1 : 0;
    for (std::size_t at = digits.size(); at > first + 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string MoreLinesText(std::int64_t count)
{
    return "\xE2\x80\xA6 " + GroupedDigits(count) + (count == 1 ? " more line" : " more lines");
}

namespace {
// A line past FtpMaxPartialReply ends the session; a read adds at most a
// few KiB to it first. What is kept of a line is for its code and for
// showing a final line held back.
constexpr std::size_t LineKept = FtpMaxPartialReply + 4096;
}  // namespace

std::string TReplyLogBound::Take(const std::string& chunk)
{
    out_.clear();
    std::size_t at = 0;
    while (at < chunk.size()) {
        const std::size_t nl = chunk.find('\n', at);
        const std::size_t end = nl == std::string::npos ? chunk.size() : nl + 1;
        if (lineShown_)
            out_.append(chunk, at, end - at);
        if (line_.size() < LineKept)
            line_.append(chunk, at, std::min(end - at, LineKept - line_.size()));
        // Lines end with CR LF, the CR perhaps in the chunk before.
        const bool lineEnds = nl != std::string::npos && (nl > at ? chunk[nl - 1] == '\r' : crBefore_);
        crBefore_ = chunk[end - 1] == '\r';
        at = end;
        if (lineEnds)
            LineDone();
    }
    return std::move(out_);
}

void TReplyLogBound::LineDone()
{
    // The code and the character after it decide; the line end changes nothing.
    const bool ended = ends_.Ends(line_);
    ++lines_;
    if (!lineShown_) {
        if (ended) {
            if (held_ > 0)
                out_ += MoreLinesText(held_) + "\r\n";
            out_ += line_;
            held_ = 0;
        } else {
            ++held_;
        }
    }
    line_.clear();
    if (ended)
        lines_ = 0;
    lineShown_ = lines_ < FtpMaxLoggedReplyLines;
}

std::string TReplyLogBound::Flush()
{
    std::string note = held_ > 0 ? MoreLinesText(held_) + "\r\n" : std::string();
    *this = TReplyLogBound();
    return note;
}
