// tavro-ftp mirror URL DIR: a folder link fetched once, in the foreground,
// as the program fetches one: listed (MLSD when offered, else LIST), each
// file into DIR/SUB/NAME through a hidden part file, a file that is there
// with the server's size and time skipped, a changed one beside the old
// (an "x" in front), each checked against the tree's sums files, with the
// server's times.
#pragma once

#include "ftp/Ftp.h"

#include <cstdint>
#include <functional>
#include <string>

struct TMirrorJob {
    std::string url;   // a folder link ("/" is put at its end when missing)
    std::string folder;
    // Sets what a session of this run needs (login, port, modes, TLS,
    // time-outs) on a component.
    std::function<void(TFtp&)> configure;
    bool continuing = false;   // --continue: part files stay and are continued
    bool verbose = false;      // the sessions' commands and replies on standard error
    bool meter = false;        // the progress meter, per file
    int depth = 16;
};

// Runs on the message loop until done; the exit status: 0 when every file
// arrived (or was there unchanged) and matched its sum, 1 when one did not,
// the status of the listing's failure when the folder could not be listed,
// 23 when DIR or a folder in it could not be made.
int RunMirror(const TMirrorJob& job);
