/*
 * Turns the events of a TFtp into short texts that tests can count, wait for and print. The
 * constructor installs handlers that append to Events and raise the counters; they run while
 * WaitQuits pumps messages, and CountOf and Dump read the result afterwards. The handlers keep the
 * recorder's address, so it must stay in place for as long as the component can report.
 */
#include "tests/ftp/FtpRecorder.h"

#include "tests/support/Pump.h"
#include "ftp/FtpNames.h"

#include <algorithm>

namespace {
// "sent: USER anonymous\r\n", as tavro-ftp --verbose shows it; a report
// without text is its name alone.
std::string Entry(const std::string& name, const std::string& text)
{
    return text.empty() ? name : name + ": " + text;
}
}

FtpRecorder::FtpRecorder(TFtp& ftp) : ftp_(ftp)
{
    ftp.OnFtpInfo = [this](TObject* sender, FtpInfo info, const std::string& text) {
        EXPECT_EQ(sender, &ftp_);
        if (info == ftpiProgress) {
            // Progress counts each report while Events folds neighbours: two reports, another
            // event and one more report give Progress 3 but two "progress" entries.
            ++Progress;
            if (Events.empty() || Events.back() != "progress")
                Events.push_back("progress");
            return;
        }
        if (info == ftpiReceived) {
            Received.push_back(text);
            if (text.empty())
                return;
        }
        Events.push_back(Entry(InfoName(info), text));
    };
    ftp.OnFtpError = [this](TObject*, FtpError error, const std::string& text) {
        ++Errors;
        ErrorCodes.push_back(error);
        ErrorTexts.push_back(text);
        Events.push_back(Entry("error " + ErrorName(error), text));
    };
    ftp.OnFtpReady = [this](TObject*) {
        ++Readies;
        Events.push_back("ready");
    };
    ftp.OnFtpQuit = [this](TObject*) {
        ++Quits;
        Events.push_back("quit");
    };
    ftp.OnLoggedIn = [this](TObject*) { Events.push_back("loggedin"); };
    ftp.OnFileReceived = [this](TObject*) { Events.push_back("received"); };
    ftp.OnFileStored = [this](TObject*) { Events.push_back("stored"); };
    ftp.OnListingDone = [this](TObject*) { Events.push_back("listed"); };
    ftp.OnFileRenamed = [this](TObject*) { Events.push_back("renamed"); };
    ftp.OnDirectoryChanged = [this](TObject*) { Events.push_back("cwd"); };
    ftp.OnDirectoryCreated = [this](TObject*) { Events.push_back("mkd"); };
    ftp.OnDirectoryDeleted = [this](TObject*) { Events.push_back("rmd"); };
    ftp.OnFileDeleted = [this](TObject*) { Events.push_back("deleted"); };
    ftp.OnReplyStateChange = [this](TObject*, TReplyState state) { States.push_back(ReplyStateName(state)); };
}

int FtpRecorder::CountOf(const std::string& event) const
{
    // Whole texts are compared, so "sent: QUIT" without its "\r\n" counts nothing.
    return static_cast<int>(std::count(Events.begin(), Events.end(), event));
}

bool FtpRecorder::WaitQuits(int quits, int timeoutMs)
{
    // Quits is a running total and is not reset here; a second session on the same component waits
    // for 2.
    const bool ok = PumpUntil([&] { return Quits >= quits; }, timeoutMs);
    PumpFor(100);
    return ok;
}

// GoogleTest finds these overloads by the argument's type when it prints a failed comparison.
void PrintTo(FtpInfo info, std::ostream* os) { *os << InfoName(info); }
void PrintTo(FtpError error, std::ostream* os) { *os << ErrorName(error); }

// Line ends inside an event are written as \r and \n, so each event keeps to one line of the dump.
std::string FtpRecorder::Dump() const
{
    std::string out;
    for (const std::string& e : Events) {
        for (char ch : e) {
            if (ch == '\r')
                out += "\\r";
            else if (ch == '\n')
                out += "\\n";
            else
                out += ch;
        }
        out += "\n";
    }
    return out;
}
