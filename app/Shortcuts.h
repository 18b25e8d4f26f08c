// Shortcut files written by the program itself, for links handed to it on
// the command line, by drop or by paste. Each is written under a temporary
// name that the scan never takes, then renamed to a free "*.URL" name, so a
// running program, headless or not, only ever sees whole shortcuts and
// takes them by its ordinary scan. No lock is taken: this works whether or
// not a program holds the folder.
#pragma once

#include <string>
#include <vector>

// Why a link cannot be put in a shortcut (the URL parser refuses it for a
// download, it gives no local name, or the scan would read it otherwise);
// empty when it can. The scan drops the links it reads for the same
// reasons: they could never be downloaded.
std::string LinkRefusal(const std::string& url);
// "Link refused: LINK: WHY", the password masked.
std::string LinkRefusedLine(const std::string& url, const std::string& why);

struct TShortcutWritten {
    std::string path;    // the new shortcut, when written
    std::string error;   // empty when written
};

// Writes "[InternetShortcut]" with URL=url, exactly as given, into folder as
// NAME.URL, NAME being the link's local name ("link" when it has none), or
// "NAME (2).URL" and so on when that is taken: nothing is ever replaced. The
// file has mode 0600 (a link may hold a password). The caller has checked
// the link with LinkRefusal.
TShortcutWritten WriteShortcut(const std::string& folder, const std::string& url);

// The temporary names WriteShortcut writes into: ".tavro-link-XXXXXX.tmp".
bool IsShortcutTempName(const std::string& name);

// Of every link: refused (with its password masked) or written.
struct TLinksAdded {
    std::vector<std::string> written;    // paths of the new shortcuts
    std::vector<std::string> problems;   // one text per link not written
    bool refused = false;                // a link was refused: none written
};
// Checks every link first and writes none when any is refused (so a
// corrected call brings no copies); else writes them in order.
TLinksAdded AddLinksToFolder(const std::string& folder, const std::vector<std::string>& urls);
