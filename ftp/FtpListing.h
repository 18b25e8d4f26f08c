// Directory listing parser of the FTP component: reads one listing line by
// the layout the server type calls for (UNIX, VMS, VM or VM/VPS) and says
// whether it is an entry. Plain text work on bytes; nothing is raised for
// text that cannot be read, the line is just no entry.
#pragma once

#include "ftp/FtpServerType.h"

#include <string>

// One call per complete listing line, CR LF already removed, in order of
// arrival. Returns true when the line is an entry; Name, Size (the size column
// as written) and Date (date and time columns joined by single blanks) and
// IsDirectory are set then. On false they are left empty and false.
// Server types without a layout of their own give false for every line.
bool ParseListingLine(TFTPServerType ServerType, const std::string& line,
                      std::string& Name, std::string& Size, std::string& Date,
                      bool& IsDirectory);

// The same verdict, Name and IsDirectory as ParseListingLine for the same
// line and pending state, without making the size and date: the listing
// keeps only names.
bool ParseListingEntry(TFTPServerType ServerType, const std::string& line,
                       std::string& Name, bool& IsDirectory);

// The word with the given index (from 0) after runs of blanks are taken as
// one blank. A word counts only when a blank follows it: the last word of a
// line without a trailing blank comes back empty, and so does word 0 of a
// line that begins with a blank. Only the space character is a blank.
std::string ListingWord(const std::string& line, int index);

// The name at the end of a UNIX-style line: a symbolic link's " -> target"
// goes, trailing blanks go, and the name is the text after the last blank
// (at most 999 bytes), or the whole rest when no blank is left. Empty when
// nothing is left.
std::string ListingName(const std::string& line);

// A VMS file name wrapped onto a line of its own, waiting to be joined to the
// indented line that carries its size and date. It belongs to the parser,
// not to one listing, so a new listing does not clear it. It is always one
// received line at most.
extern std::string PendingVmsLine;
