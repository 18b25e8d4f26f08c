// The web page's calls over the preferences window: the queue window's
// actions by entry id, the links as drops and pastes add them, the settings
// as the command line gives them.
#include "app/WebControl.h"

#include "app/LogCode.h"
#include "app/QueueForm.h"
#include "app/QueueModel.h"
#include "app/QuietHours.h"
#include "app/Shortcuts.h"
#include "app/main.h"
#include "components/Hstcbo.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Application.h"

#include <QAction>
#include <QSpinBox>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>

namespace {

// The log lines, numbered; the oldest go past MaxKept.
struct TLogFeed {
    // Bounds the memory: after 2100 lines the feed holds numbers 101 to 2100.
    static constexpr std::size_t MaxKept = 2000;
    std::deque<TWebLogLine> lines;
    std::int64_t last = 0;
    // Numbers rise by one and are not reused after old lines are dropped, so a reader can name the
    // last line it has seen.
    void Add(std::string text)
    {
        // A reply's line end is no part of the line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        lines.push_back({++last, std::move(text)});
        if (lines.size() > MaxKept)
            lines.pop_front();
    }
};

}  // namespace

// Fills a TWebControl with closures over form. They hold a reference, not a copy, so form has to
// outlive the returned object; the queue and the boxes are read anew at each call.
TWebControl WebControlOf(TPrefForm& form)
{
    TWebControl c;
    // Shared by the log hook and LogAfter, so the feed lives as long as either closure.
    auto feed = std::make_shared<TLogFeed>();
    if (LogForm) {
        // Earlier lines go in before the hook is set, so they get the lowest numbers and the log
        // keeps its order.
        for (const std::string& line : LogForm->Lines())
            feed->Add(line);
        LogForm->OnAppend = [feed](const std::string& text) { feed->Add(text); };
    }
    c.Queue = [&form] {
        std::vector<TWebEntry> entries;
        if (!form.Queue)
            return entries;
        const TQueue& queue = *form.Queue;
        for (int i = 0; i < queue.Count(); ++i) {
            TWebEntry e;
            // The page names an entry by this id, as an index shifts when entries are removed or
            // moved.
            e.id = queue.Id(i);
            e.link = MaskFtpUrlPassword(queue.RemoteList[i]);
            e.name = queue.LocalList[i];
            e.retries = queue.RetriesList[i];
            e.state = QueueForm ? QueueForm->Model->StateText(i) : std::string();
            // Every running download, with the driver's own figures.
            if (const std::optional<TQueueSession> session = form.Driver->QueueSession(i); session && session->running) {
                e.downloading = true;
                e.bytes = session->bytes;
                if (!session->arrivesAs.empty())
                    e.name = session->arrivesAs;
                if (session->sizeKnown)
                    e.size = session->expected;
                if (session->rate > 0)
                    e.rate = session->rate;
                // Rounded up: 600 bytes left at 250 a second give (600 + 249) / 250 = 3 seconds.
                // The max keeps a download past its expected size at 0, and the rate check
                // prevents a division by zero.
                if (e.size >= 0 && e.rate > 0)
                    e.secondsLeft = (std::max<std::int64_t>(e.size - e.bytes, 0) + e.rate - 1) / e.rate;
            }
            entries.push_back(std::move(e));
        }
        return entries;
    };

    c.AddLinks = [&form](const std::vector<std::string>& links) {
        const TLinksAdded added = form.WriteLinksLogged(links);
        TWebLinksAdded result;
        result.problems = added.problems;
        result.refused = added.refused;
        result.written = static_cast<int>(added.written.size());
        return result;
    };

    // The queue window's actions, found by id rather than by row.
    auto byId = [&form](bool (TPrefForm::*action)(int)) {
        // The lookup happens at call time, so an id whose entry has gone meanwhile gives false and
        // no other row is touched.
        return [&form, action](std::uint64_t id) {
            const int index = form.Queue ? form.Queue->IndexOfId(id) : -1;
            if (index < 0)
                return false;
            (form.*action)(index);
            return true;
        };
    };
    c.Remove = byId(&TPrefForm::RemoveQueueEntry);
    c.MoveToTop = byId(&TPrefForm::MoveQueueEntryToTop);
    c.RetryNow = byId(&TPrefForm::RetryQueueEntryNow);

    c.Settings = [&form] {
        TWebSettings s;
        s.watch = form.WatchFolder();
        s.output = form.hcbOutDir->Text();
        s.user = form.hcbUser->Text();
        // Only whether a password is filled in goes out, not the password.
        s.passwordSet = !form.hcbPass->Text().empty();
        s.period = form.sePeriod->value();
        s.retries = form.seRetries->value();
        s.timeout = form.seTimeout->value();
        const TProgramSettings& settings = form.Settings();
        s.parallel = settings.parallel;
        s.perServer = settings.perServer;
        s.maxRate = settings.rate.maxRate;
        s.quietRate = settings.rate.quietRate;
        s.quietHours = QuietHoursText(settings.rate.quietHours);
        s.slowDown = form.Slowdown1->isChecked();
        return s;
    };

    c.SlowDown = [&form](bool on) {
        // Slowdown1Click is not told the wanted state, so it is called only when the box differs;
        // asking twice for the same state changes nothing.
        if (form.Slowdown1->isChecked() != on)
            form.Slowdown1Click(&form);
    };

    c.ChangeSettings = [&form](const TGivenSettings& given) -> std::string {
        try {
            // What the command line gave the driver stays for the run unless
            // this change names it; the boxes take only what it names.
            TGivenSettings next = given;
            // A run started with parallel 4 that now gets only a new maxRate keeps the 4, as the
            // unset field is filled from form.Given.
            for (auto field : {&TGivenSettings::parallel, &TGivenSettings::perServer, &TGivenSettings::maxRate,
                               &TGivenSettings::quietRate})
                if (!(next.*field))
                    next.*field = form.Given.*field;
            if (!next.quietHours)
                next.quietHours = form.Given.quietHours;
            // TakeGivenSettings gets no argument, so the merged values must be in form.Given
            // before it runs.
            form.Given = next;
            form.TakeGivenSettings();
            form.bbUseClick(&form);
        } catch (const std::exception& e) {
            // The caller tells failure by the text: an empty string means the change went through.
            return e.what();
        }
        return {};
    };

    // Gives the oldest lines numbered above after, so a reader that passes on the last number it
    // got pages forward. With 101 to 2100 kept, after 50 and most 100 give 101 to 200.
    c.LogAfter = [feed](std::int64_t after, std::size_t most) {
        std::vector<TWebLogLine> lines;
        for (const TWebLogLine& line : feed->lines)
            if (line.number > after && lines.size() < most)
                lines.push_back(line);
        return lines;
    };
    return c;
}
