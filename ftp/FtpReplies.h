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

// The port of a reply to EPSV (RFC 2428): "229 Entering Extended Passive
// Mode (|||6446|)", any printable delimiter in place of "|". Nothing for a
// port outside 1 to 65535 or any other shape.
std::optional<std::uint16_t> PortFromEpsv(const std::string& line);

// The port of a reply to PASV: the last two of six comma-separated numbers,
// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", with or without the
// parentheses. The address the first four name is not returned: the data
// connection goes to the control connection's peer whatever it says.
std::optional<std::uint16_t> PortFromPasv(const std::string& line);

// The size in a reply to SIZE (RFC 3659): "213 1234". Nothing for another
// code, a negative number or trailing text.
std::optional<std::int64_t> SizeFromSizeReply(const std::string& line);

// The time in a reply to MDTM (RFC 3659): "213 20270102203000" or with a
// fraction of up to nine digits, "213 20270102203000.123", as the server
// wrote it. Nothing for
// another code or any other shape.
std::optional<std::string> TimeFromMdtmReply(const std::string& line);
