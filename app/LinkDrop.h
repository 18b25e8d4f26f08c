// The links in dropped or pasted data: the lines of "text/uri-list", else
// the words of plain text, that begin with "ftp:" in any case. Each comes
// as the data holds it, byte for byte, so the shortcut holds the link the
// user gave (Qt's own drag data keeps a URI list as parsed links, with
// scheme and host in lower case).
#pragma once

#include <string>
#include <vector>

class QMimeData;

std::vector<std::string> LinksFromMime(const QMimeData& mime);
// The same for plain text: its words that begin with "ftp:".
std::vector<std::string> LinksFromText(const std::string& text);
// Links of other schemes in the same places ("http://…"), which are not
// taken: a drop or paste of only those is told rather than ignored.
std::vector<std::string> ForeignLinksFromMime(const QMimeData& mime);
