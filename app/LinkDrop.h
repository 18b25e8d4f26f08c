// The links in dropped or pasted data: the lines of "text/uri-list", else
// the words of plain text, that begin with "ftp:" in any case. Each comes
// as given, byte for byte, so the shortcut holds the link the user gave.
#pragma once

#include <string>
#include <vector>

class QMimeData;

std::vector<std::string> LinksFromMime(const QMimeData& mime);
// The same for plain text: its words that begin with "ftp:".
std::vector<std::string> LinksFromText(const std::string& text);
