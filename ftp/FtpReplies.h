// What the session takes from the text of a reply: the size a preliminary
// reply to RETR announces, the kind of server a reply to SYST names, the
// folder a reply to PWD gives. Plain text rules over one reply line.
#pragma once

#include "ftp/FtpServerType.h"

#include <cstdint>
#include <optional>
#include <string>

// The text between the line's first "(" and the first space after it, as
// the server wrote it: "150 Opening f (1234 bytes)" gives "1234". Nothing
// when the line has no "(" or no space after it.
std::optional<std::string> SizeFromReply(const std::string& line);

// A decimal integer with an optional sign, nothing else (no blanks, at most
// 18 digits): how an announced size text is read as a number.
std::optional<std::int64_t> ParseDecimal(const std::string& text);

// The kind of server named in a reply to SYST. A reply of class 5 names
// none. Otherwise the words are looked for, in upper case, in the 99
// characters after the code and its blank; a later word of the list wins.
TFTPServerType ServerTypeFromSyst(const std::string& line);

// The text between the line's first and second double quote, at most 999
// characters: 257 "/pub" is current directory gives /pub. Empty when the
// line holds fewer than two.
std::string DirectoryFromPwd(const std::string& line);
