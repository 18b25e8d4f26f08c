/*
 * Answers the web API's calls by running the functions held in TWebControl and turning their
 * results into JSON in a TWebReply. What a request brought is checked before the control is asked
 * to change anything, and a bad value ends in an error reply with a text. Text leaves as UTF-8
 * through QText, and log lines also pass through MaskLinksInText. No state is kept between calls.
 */
#include "app/WebApi.h"

#include "ftp/FtpUrlParser.h"

#include <QJsonArray>

#include <optional>
#include <utility>

namespace {

using TStatus = QHttpServerResponder::StatusCode;

// Limits one log reply; a client gets later lines by asking again with the last number it
// received.
constexpr std::size_t MostLogLines = 500;
// A longer list is refused whole, not cut.
constexpr int MostLinks = 1000;

QJsonObject EntryJson(const TWebEntry& e)
{
    QJsonObject o;
    o["id"] = static_cast<qint64>(e.id);
    o["link"] = QText(e.link);
    o["name"] = QText(e.name);
    // A default QJsonValue is null, so an unknown size goes out as null while a size of 0 stays a
    // number.
    o["size"] = e.size >= 0 ? QJsonValue(static_cast<qint64>(e.size)) : QJsonValue();
    o["bytes"] = static_cast<qint64>(e.bytes);
    o["rate"] = static_cast<qint64>(e.rate);
    o["seconds_left"] = e.secondsLeft >= 0 ? QJsonValue(static_cast<qint64>(e.secondsLeft)) : QJsonValue();
    o["retries"] = QText(e.retries);
    o["state"] = QText(e.state);
    o["downloading"] = e.downloading;
    return o;
}

QJsonObject SettingsJson(const TWebSettings& s)
{
    QJsonObject o;
    o["watch"] = QText(s.watch);
    o["output"] = QText(s.output);
    o["user"] = QText(s.user);
    // Shows only whether a password is set; the stars do not follow its length.
    o["password"] = s.passwordSet ? "***" : "";
    o["period"] = s.period;
    o["retries"] = s.retries;
    o["timeout"] = s.timeout;
    o["parallel"] = s.parallel;
    o["perserver"] = s.perServer;
    o["maxrate"] = static_cast<qint64>(s.maxRate);
    o["quietrate"] = static_cast<qint64>(s.quietRate);
    o["quiethours"] = QText(s.quietHours);
    o["slowdown"] = s.slowDown;
    return o;
}

// An entry id of the path: decimal digits only, never 0.
bool ParseId(const QString& text, std::uint64_t& id)
{
    // Nineteen digits stay below the 64-bit limit of about 1.8e19, so the conversion cannot
    // overflow. The digit check then refuses a plus sign or spaces, which toULongLong would
    // accept.
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return false;
    id = text.toULongLong();
    return id != 0;
}

// A value of PATCH as the command line would give it; false when it is
// neither a text nor a number.
bool SettingText(const QJsonValue& value, std::string& text)
{
    if (value.isString()) {
        text = value.toString().toStdString();
        return true;
    }
    // Booleans, null, lists and objects end here.
    if (!value.isDouble())
        return false;
    // A whole number as its digits; anything else fails the number's check.
    const double d = value.toDouble();
    // The range is tested first because casting a double too large for long long is undefined. 5
    // becomes "5" and 2.5 becomes "2.5", which is left to TakeSetting to judge.
    text = d > -1e12 && d < 1e12 && d == static_cast<double>(static_cast<long long>(d))
               ? std::to_string(static_cast<long long>(d))
               : QString::number(d).toStdString();
    return true;
}

}  // namespace

QString QText(const std::string& text)
{
    // Passing the size keeps a zero byte inside the text from cutting it short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TWebReply WebError(TStatus status, const std::string& text)
{
    TWebReply r;
    r.status = status;
    r.json["error"] = QText(text);
    return r;
}

TWebReply WebOk(QJsonObject json)
{
    TWebReply r;
    if (json.isEmpty())
        json["ok"] = true;
    r.json = std::move(json);
    return r;
}

TWebReply QueueReply(const TWebControl& control)
{
    QJsonArray entries;
    std::int64_t rate = 0;
    int downloading = 0;
    // The totals are summed over the same list that is sent, so count, rate and entries agree
    // within one reply.
    for (const TWebEntry& e : control.Queue()) {
        entries.append(EntryJson(e));
        rate += e.rate;
        downloading += e.downloading ? 1 : 0;
    }
    QJsonObject o;
    o["count"] = static_cast<int>(entries.size());
    o["downloading"] = downloading;
    o["rate"] = static_cast<qint64>(rate);
    o["entries"] = entries;
    return WebOk(o);
}

TWebReply LinksReply(const TWebControl& control, const QJsonObject& body)
{
    const QJsonValue value = body.value("links");
    std::vector<std::string> links;
    bool good = value.isArray() && !value.toArray().isEmpty() && value.toArray().size() <= MostLinks;
    // For a value that is not an array toArray gives an empty list, so the loop does nothing and
    // good stays false. A link that is not a string becomes an empty text here, but the refusal
    // below comes before links is used.
    for (const QJsonValue& link : value.toArray()) {
        good = good && link.isString();
        links.push_back(link.toString().toStdString());
    }
    if (!good)
        return WebError(TStatus::BadRequest, "links must be a list of 1 to " + std::to_string(MostLinks) + " texts");
    const TWebLinksAdded added = control.AddLinks(links);
    if (added.problems.empty()) {
        QJsonObject o;
        o["ok"] = true;
        o["added"] = added.written;
        return WebOk(o);
    }
    // A refused link is the request's error and gives 400; any other problem gives 500. The first
    // problem serves as the error text, and the whole list goes along with it.
    TWebReply r = WebError(added.refused ? TStatus::BadRequest : TStatus::InternalServerError, added.problems.front());
    QJsonArray problems;
    for (const std::string& p : added.problems)
        problems.append(QText(p));
    r.json["problems"] = problems;
    r.json["added"] = added.written;
    return r;
}

TWebReply EntryReply(const std::function<bool(std::uint64_t)>& action, const QString& id)
{
    std::uint64_t number = 0;
    // ParseId runs first, so the action never gets a malformed id or 0. A malformed id and an
    // unknown one get the same 404.
    if (ParseId(id, number) && action(number))
        return WebOk();
    return WebError(TStatus::NotFound, "No such queue entry");
}

// A null change only reads. Both uses end by asking the control for its settings, so the reply to
// a change shows them as they stand afterwards.
TWebReply SettingsReply(const TWebControl& control, const QJsonObject* change)
{
    if (change) {
        // Maps each JSON name to the option name TakeSetting is called with; a key outside this
        // table and other than slowdown is refused.
        static const std::pair<const char*, const char*> keys[] = {
            {"watch", "--watch"},   {"output", "--output"},   {"user", "--user"},      {"password", "--password"},
            {"period", "--period"}, {"retries", "--retries"}, {"timeout", "--timeout"},
            {"parallel", "--parallel"}, {"perserver", "--perserver"}, {"maxrate", "--maxrate"},
            {"quietrate", "--quietrate"}, {"quiethours", "--quiethours"}};
        // Every value is checked before anything changes.
        TGivenSettings given;
        std::optional<bool> slowDown;
        for (auto it = change->begin(); it != change->end(); ++it) {
            const std::string key = it.key().toStdString();
            // "Slow down" is the tray menu's, not the command line's.
            if (key == "slowdown") {
                if (!it.value().isBool())
                    return WebError(TStatus::BadRequest, "slowdown must be true or false");
                // Only noted here and applied after ChangeSettings has succeeded, so a bad key
                // further on leaves it untouched.
                slowDown = it.value().toBool();
                continue;
            }
            const char* option = nullptr;
            for (const auto& [name, optionName] : keys)
                if (key == name)
                    option = optionName;
            if (!option)
                return WebError(TStatus::BadRequest, "Unknown setting " + key);
            std::string text, error;
            if (!SettingText(it.value(), text))
                return WebError(TStatus::BadRequest, key + " must be a text or a number");
            if (!TakeSetting(option, key, text, given, error))
                return WebError(TStatus::BadRequest, error);
        }
        // Also called when only slowdown was sent; given then still holds its defaults.
        const std::string error = control.ChangeSettings(given);
        if (!error.empty())
            return WebError(TStatus::InternalServerError, error);
        // Calling an empty std::function throws, so SlowDown is tested first.
        if (slowDown && control.SlowDown)
            control.SlowDown(*slowDown);
    }
    return WebOk(SettingsJson(control.Settings()));
}

TWebReply LogReply(const TWebControl& control, const QString& afterText)
{
    std::int64_t after = 0;
    // No number given counts as 0, and as lines are numbered from 1 that asks from the beginning.
    if (!afterText.isEmpty()) {
        bool number = false;
        after = afterText.toLongLong(&number);
        if (!number || after < 0)
            return WebError(TStatus::BadRequest, "after must be a line number, 0 or more");
    }
    QJsonArray lines;
    std::int64_t last = after;
    for (const TWebLogLine& line : control.LogAfter(after, MostLogLines)) {
        QJsonObject o;
        o["n"] = static_cast<qint64>(line.number);
        o["text"] = QText(MaskLinksInText(line.text));
        lines.append(o);
        last = line.number;
    }
    QJsonObject o;
    o["lines"] = lines;
    o["last"] = static_cast<qint64>(last);
    return WebOk(o);
}

std::string MaskLinksInText(const std::string& text)
{
    // The search runs on this copy and the cutting on the original. Only A to Z change, byte for
    // byte, so positions are the same in both.
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string out;
    std::size_t at = 0;
    for (;;) {
        // npos is the largest value, so the minimum is the nearer link, or npos when neither kind
        // is left.
        const std::size_t start = std::min(lower.find("ftp://", at), lower.find("ftps://", at));
        if (start == std::string::npos) {
            out += text.substr(at);
            return out;
        }
        // A link ends before the next blank, line break, quote or angle bracket.
        std::size_t end = text.find_first_of(" \t\r\n\"'<>", start);
        if (end == std::string::npos)
            end = text.size();
        out += text.substr(at, start - at) + MaskFtpUrlPassword(text.substr(start, end - start));
        // The search goes on behind the link, which is at least as long as its scheme, so each
        // round moves forward.
        at = end;
    }
}
