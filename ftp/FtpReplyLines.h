// Where one reply ends, and what of the replies goes to the log.
#pragma once

#include <cstdint>
#include <string>

// RFC 959: a line whose fourth character is "-" opens a multi-line reply,
// which only a line beginning with the same code and a space closes; any
// other line is a reply of its own.
class TReplyEnds {
public:
    // Whether `line` (without CR LF) ends a reply.
    bool Ends(const std::string& line);
    bool Open() const { return open_; }

private:
    bool open_ = false;
    std::string code_;
};

// The most lines of one reply that are reported as received.
constexpr std::int64_t FtpMaxLoggedReplyLines = 100;

// What of the received text is reported (ftpiReceived): each reply's first
// FtpMaxLoggedReplyLines lines as they came, then, for a longer one, the
// line "… N more lines" and its final line. A server's flood of
// continuation lines so never fills the log.
class TReplyLogBound {
public:
    // The part of a chunk just received to report, in order.
    std::string Take(const std::string& chunk);
    // At the end of the connection: the count of lines held back of a
    // reply that never ended, or nothing.
    std::string Flush();

private:
    void LineDone();
    TReplyEnds ends_;
    std::string line_;          // the line under way, held back or not, with what came of its end
    bool lineShown_ = true;     // the line under way is being reported
    bool crBefore_ = false;     // the last byte taken was a CR
    std::int64_t lines_ = 0;    // lines of the open reply so far
    std::int64_t held_ = 0;     // lines of it held back
    std::string out_;
};

// "… 1,234 more lines": the line that stands for `count` lines left out.
std::string MoreLinesText(std::int64_t count);
// 1234567 as "1,234,567".
std::string GroupedDigits(std::int64_t number);
