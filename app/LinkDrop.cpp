/*
 * Picks links out of dropped or pasted data and out of plain text. The entry points differ in the
 * test they hand down, which is applied to each line of a URI list or each blank-separated word.
 * Links keep their order, and duplicates stay.
 */
#include "app/LinkDrop.h"

#include <QMimeData>

#include <cctype>

namespace {

bool BeginsWithFtp(const std::string& text)
{
    static const char prefix[] = "ftp:";
    if (text.size() < 4)
        return false;
    // The cast matters: tolower is undefined for negative char values, which UTF-8 bytes can give.
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// "scheme://" of any scheme but the ones the program takes.
bool BeginsWithForeignScheme(const std::string& text)
{
    const std::size_t end = text.find("://");
    if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return !BeginsWithFtp(text.substr(0, 3) + ":");
}

using TTaken = bool (*)(const std::string&);

std::vector<std::string> WordsTaken(const std::string& text, TTaken taken)
{
    std::vector<std::string> links;
    std::size_t at = 0;
    const char* blanks = " \t\r\n\f\v";
    while ((at = text.find_first_not_of(blanks, at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(blanks, at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (taken(word))
            links.push_back(word);
        // After the last word this is npos, from which the next search finds nothing, so the loop
        // ends.
        at = end;
    }
    return links;
}

std::vector<std::string> LinksTaken(const QMimeData& mime, TTaken taken)
{
    if (mime.hasFormat("text/uri-list")) {
        // One URI a line, CR LF between them; "#" starts a comment line.
        const QByteArray list = mime.data("text/uri-list");
        std::vector<std::string> links;
        for (QByteArray line : list.split('\n')) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            std::string link = line.toStdString();
            if (taken(link))
                links.push_back(link);
        }
        // A list that yields no taken link does not settle it: the plain text, if there is one, is
        // searched too.
        if (!links.empty() || !mime.hasText())
            return links;
    }
    return mime.hasText() ? WordsTaken(mime.text().toStdString(), taken) : std::vector<std::string>{};
}

}  // namespace

std::vector<std::string> LinksFromText(const std::string& text)
{
    return WordsTaken(text, BeginsWithFtp);
}

std::vector<std::string> LinksFromMime(const QMimeData& mime)
{
    return LinksTaken(mime, BeginsWithFtp);
}

std::vector<std::string> ForeignLinksFromMime(const QMimeData& mime)
{
    return LinksTaken(mime, BeginsWithForeignScheme);
}
