/*
 * Turns quiet-hours text into spans of minutes and back, and tests a minute against them.
 * QuietHoursFromText splits at commas, trims each part and hands both ends to MinuteFromText; one
 * bad part refuses the whole text, so a caller gets every span or nothing. InQuietHours then works
 * on the plain numbers, and QuietHoursText writes two-digit times that parse back to the spans
 * read.
 */
#include "app/QuietHours.h"

#include <cstdio>

namespace {

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "H:MM" or "HH:MM", 00:00 to 23:59.
std::optional<int> MinuteFromText(const std::string& text)
{
    const std::size_t colon = text.find(':');
    // One or two characters before the colon and exactly two after it: "7:30" has its colon at 1
    // and a size of 4. A second colon falls to the digit check.
    if (colon == std::string::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    int hours = 0;
    int minutes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon)
            continue;
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        int& part = i < colon ? hours : minutes;
        part = part * 10 + (text[i] - '0');
    }
    // "24:00" is refused, so a span up to midnight ends at 00:00.
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return hours * 60 + minutes;
}

}  // namespace

std::optional<std::vector<TQuietSpan>> QuietHoursFromText(const std::string& text)
{
    std::vector<TQuietSpan> spans;
    if (Trimmed(text).empty())
        return spans;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // A comma at the end leaves an empty part, which has no dash and refuses the text.
        const std::string part = Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const std::size_t dash = part.find('-');
        if (dash == std::string::npos)
            return std::nullopt;
        const std::optional<int> from = MinuteFromText(Trimmed(part.substr(0, dash)));
        const std::optional<int> to = MinuteFromText(Trimmed(part.substr(dash + 1)));
        if (!from || !to || *from == *to)
            return std::nullopt;
        spans.push_back({*from, *to});
        if (comma == std::string::npos)
            return spans;
        start = comma + 1;
    }
}

bool InQuietHours(const std::vector<TQuietSpan>& spans, int minuteOfDay)
{
    for (const TQuietSpan& s : spans) {
        // 22:00-07:00 is 1320 to 420: minute 1380 passes the first test of the second form, 419
        // the second, 420 neither.
        const bool inside = s.from < s.to ? minuteOfDay >= s.from && minuteOfDay < s.to
                                          : minuteOfDay >= s.from || minuteOfDay < s.to;
        if (inside)
            return true;
    }
    return false;
}

std::string QuietHoursText(const std::vector<TQuietSpan>& spans)
{
    std::string text;
    char part[32];
    for (const TQuietSpan& span : spans) {
        std::snprintf(part, sizeof part, "%02d:%02d-%02d:%02d", span.from / 60, span.from % 60, span.to / 60,
                      span.to % 60);
        text += (text.empty() ? "" : ",") + std::string(part);
    }
    return text;
}
