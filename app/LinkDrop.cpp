/*
 * Picks the ftp: links out of dropped or pasted data. LinksFromMime prefers the URI list and falls
 * back to LinksFromText, which splits plain text at blanks; both keep what BeginsWithFtp accepts,
 * in order and with duplicates.
 */
#include "app/LinkDrop.h"

#include <QMimeData>

namespace {

bool BeginsWithFtp(const std::string& text)
{
    static const char prefix[] = "ftp:";
    if (text.size() < 4)
        return false;
    // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
    // allow.
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

std::vector<std::string> LinksFromText(const std::string& text)
{
    std::vector<std::string> links;
    std::size_t at = 0;
    const char* blanks = " \t\r\n\f\v";
    while ((at = text.find_first_not_of(blanks, at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(blanks, at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (BeginsWithFtp(word))
            links.push_back(word);
        // After the last word end is npos; the search from there finds nothing and the loop ends.
        at = end;
    }
    return links;
}

std::vector<std::string> LinksFromMime(const QMimeData& mime)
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
            if (BeginsWithFtp(link))
                links.push_back(link);
        }
        // A list without ftp links still gives way to the plain text, if there is any.
        if (!links.empty() || !mime.hasText())
            return links;
    }
    return mime.hasText() ? LinksFromText(mime.text().toStdString()) : std::vector<std::string>{};
}
