// What the web page and the API may see and do of the running program: a
// narrow set of calls, so the server knows nothing of the windows. Made
// over the preferences window (WebControlForm.cpp).
#pragma once

#include "app/CommandLine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TPrefForm;

// One queue entry as the API shows it.
struct TWebEntry {
    std::uint64_t id = 0;
    std::string link;             // the password masked
    std::string name;             // the local name
    std::int64_t size = -1;       // bytes, -1 while unknown
    std::int64_t bytes = 0;       // so far, while being downloaded
    std::int64_t rate = 0;        // bytes a second, while being downloaded
    std::int64_t secondsLeft = -1;   // -1 while unknown
    std::string retries;
    std::string state;            // as the queue window shows it
    bool downloading = false;
};

// The outcome of adding links: all written, or none.
struct TWebLinksAdded {
    std::vector<std::string> problems;   // one text per link (masked)
    bool refused = false;                // a link was refused: none written
    int written = 0;
};

// The settings the command line takes; the password is never given out.
struct TWebSettings {
    std::string watch, output, user;
    bool passwordSet = false;
    int period = 0, retries = 0, timeout = 0;
    int parallel = 0, perServer = 0;
    // The rate cap in KiB/s (0 = none), the quiet hours as text, "Slow down".
    std::int64_t maxRate = 0, quietRate = 0;
    std::string quietHours;
    bool slowDown = false;
};

struct TWebLogLine {
    std::int64_t number = 0;   // counted from 1 in this run
    std::string text;
};

struct TWebControl {
    std::function<std::vector<TWebEntry>()> Queue;
    // The tray menu's "Slow down", on or off.
    std::function<void(bool)> SlowDown;
    // As "tavro LINK...": the same checks, shortcuts into the watch folder.
    std::function<TWebLinksAdded(const std::vector<std::string>&)> AddLinks;
    // By entry id; false when no entry has the id.
    std::function<bool(std::uint64_t)> Remove;
    std::function<bool(std::uint64_t)> MoveToTop;
    std::function<bool(std::uint64_t)> RetryNow;
    std::function<TWebSettings()> Settings;
    // As if typed into the window and confirmed with "use"; an empty text,
    // or why the change was not made.
    std::function<std::string(const TGivenSettings&)> ChangeSettings;
    // The log lines after line number `after`, at most `most` of them.
    std::function<std::vector<TWebLogLine>(std::int64_t after, std::size_t most)> LogAfter;
};

// The calls over the preferences window; the lines it logs are numbered
// from the moment this is made (earlier ones of the log window first).
TWebControl WebControlOf(TPrefForm& form);
