// Quiet hours: spans of the local day in which downloads go slower.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Minutes of the day; from inclusive, to exclusive. A span whose end lies
// before its start crosses midnight.
struct TQuietSpan {
    int from = 0;
    int to = 0;
    bool operator==(const TQuietSpan&) const = default;
};

// "HH:MM-HH:MM", several separated by commas ("22:00-07:00,12:00-13:30");
// blanks around the parts are allowed, an empty text has no spans. Nothing
// for a wrong text, or a span that starts where it ends.
std::optional<std::vector<TQuietSpan>> QuietHoursFromText(const std::string& text);

// The spans as QuietHoursFromText reads them: "22:00-07:00,12:00-13:30".
std::string QuietHoursText(const std::vector<TQuietSpan>& spans);

// Whether the minute of the day (0 to 1439) lies in one of the spans.
bool InQuietHours(const std::vector<TQuietSpan>& spans, int minuteOfDay);
