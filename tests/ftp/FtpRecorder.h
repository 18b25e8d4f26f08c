// Records what a TFtp reports, as short texts in arrival order, and gives
// the tests access to the component's inner state.
#pragma once

#include "ftp/Ftp.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The component with its inner routines and fields reachable by the tests.
class TFtpProbe : public TFtp {
public:
    using TFtp::AddressText;
    using TFtp::Aborting;
    using TFtp::Chained;
    using TFtp::CheckSocketError;
    using TFtp::DetectServerType;
    using TFtp::FileOpen;
    using TFtp::HandleReplyLine;
    using TFtp::ReplyEnds;
    using TFtp::ReplyState;
    using TFtp::SetReplyState;
    using TFtp::SessionOpen;
    using TFtp::ShutDown;
    using TFtp::TakeFileSize;
    using TFtp::TakeCurrentDirectory;
    using TFtp::PartialDataLine;
};

// Test output names the codes.
void PrintTo(FtpInfo info, std::ostream* os);
void PrintTo(FtpError error, std::ostream* os);

class FtpRecorder {
public:
    // Hooks every event of ftp. Reports read as their names, like
    // "sent: USER anonymous\r\n" or "error command failed: Error"; one
    // without text is its name alone. Progress reports are folded: a run of
    // them is one "progress" entry; empty ftpiReceived texts (the read that
    // ends a drain) are left out.
    explicit FtpRecorder(TFtp& ftp);

    std::vector<std::string> Events;
    // Every state the session moved to, by name ("rsRetrPort").
    std::vector<std::string> States;
    int Progress = 0;
    int Quits = 0;
    int Readies = 0;
    int Errors = 0;
    std::vector<FtpError> ErrorCodes;
    std::vector<std::string> ErrorTexts;
    std::vector<std::string> Received;   // raw ftpiReceived texts, empty ones too

    int CountOf(const std::string& event) const;
    bool Has(const std::string& event) const { return CountOf(event) > 0; }
    // Waits until `quits` quit messages arrived (bounded); then pumps a
    // little more so that anything wrongly following would be seen.
    bool WaitQuits(int quits, int timeoutMs = 10000);
    std::string Dump() const;

private:
    TFtp& ftp_;
};
