// The web page's calls over the preferences window: the queue window's
// actions by entry id, the links as drops and pastes add them, the settings
// as the command line gives them.
#include "app/WebControl.h"

#include "app/LogCode.h"
#include "app/QueueForm.h"
#include "app/QueueModel.h"
#include "app/Shortcuts.h"
#include "app/main.h"
#include "components/Hstcbo.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Application.h"

#include <QSpinBox>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>

namespace {

// The log lines, numbered; the oldest go past MaxKept.
struct TLogFeed {
    static constexpr std::size_t MaxKept = 2000;
    std::deque<TWebLogLine> lines;
    std::int64_t last = 0;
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

// The head's rate: bytes since the download was first seen running.
struct TRateClock {
    std::uint64_t entry = 0;   // the head it measures
    std::int64_t firstBytes = 0;
    std::chrono::steady_clock::time_point since{};
};

}  // namespace

TWebControl WebControlOf(TPrefForm& form)
{
    TWebControl c;
    auto feed = std::make_shared<TLogFeed>();
    if (LogForm) {
        for (const std::string& line : LogForm->Lines())
            feed->Add(line);
        LogForm->OnAppend = [feed](const std::string& text) { feed->Add(text); };
    }
    auto clock = std::make_shared<TRateClock>();

    c.Queue = [&form, clock] {
        std::vector<TWebEntry> entries;
        if (!form.Queue)
            return entries;
        const TQueue& queue = *form.Queue;
        const TQueueSession session = form.QueueSession();
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t head = session.running ? queue.Id(0) : 0;
        if (head != clock->entry || session.bytes < clock->firstBytes) {
            clock->entry = head;
            clock->firstBytes = session.bytes;
            clock->since = now;
        }
        for (int i = 0; i < queue.Count(); ++i) {
            TWebEntry e;
            e.id = queue.Id(i);
            e.link = MaskFtpUrlPassword(queue.RemoteList[i]);
            e.name = queue.LocalList[i];
            e.retries = queue.RetriesList[i];
            e.state = QueueForm ? QueueForm->Model->StateText(i) : std::string();
            if (i == 0 && session.running) {
                e.downloading = true;
                e.bytes = session.bytes;
                if (session.sizeKnown)
                    e.size = session.expected;
                const double seconds = std::chrono::duration<double>(now - clock->since).count();
                if (seconds >= 1)
                    e.rate = static_cast<std::int64_t>(static_cast<double>(session.bytes - clock->firstBytes) / seconds);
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
        s.passwordSet = !form.hcbPass->Text().empty();
        s.period = form.sePeriod->value();
        s.retries = form.seRetries->value();
        s.timeout = form.seTimeout->value();
        return s;
    };

    c.ChangeSettings = [&form](const TGivenSettings& given) -> std::string {
        try {
            form.Given = given;
            form.TakeGivenSettings();
            form.bbUseClick(&form);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    };

    c.LogAfter = [feed](std::int64_t after, std::size_t most) {
        std::vector<TWebLogLine> lines;
        for (const TWebLogLine& line : feed->lines)
            if (line.number > after && lines.size() < most)
                lines.push_back(line);
        return lines;
    };
    return c;
}
