/*
 * Gives the table its texts: link, name, retries and state of each entry, made from the queue
 * whenever the view asks. The model copies nothing but the row count, which changes only in
 * QueueChanged, inside a reset. Until that call the queue may be shorter than the view believes,
 * so the text methods check the row against the queue itself. For a running download, the Session
 * callback supplies the figures that StateText and NameText show in place of the stored ones.
 */
#include "app/QueueModel.h"

#include "app/Queue.h"
#include "ftp/FtpUrlParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

TQueueModel::TQueueModel(const TQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), queue_(queue), rows_(queue.Count())
{
}

// Whole percent, rounded down: 999 of 1000 gives 99900 / 1000 = 99. An unknown or zero size gives
// 0 and never reaches the division, and more bytes than expected still give 100.
int PercentOf(std::int64_t bytes, std::int64_t expected)
{
    if (expected <= 0 || bytes <= 0)
        return 0;
    if (bytes >= expected)
        return 100;
    // bytes * 100 could overflow for the largest sizes.
    if (expected <= INT64_MAX / 100)
        return static_cast<int>(bytes * 100 / expected);
    // The expected size is above INT64_MAX / 100 here, so the divisor is far from zero and the
    // rounding hardly shows.
    return static_cast<int>(bytes / (expected / 100));
}

namespace {

struct TUnit {
    const char* name;
    double size;
};

// The largest unit that the amount fills at least once: 1023 stays in bytes, 1024 becomes KiB.
TUnit UnitFor(std::int64_t bytes)
{
    if (bytes >= (std::int64_t{1} << 30))
        return {"GiB", 1024.0 * 1024.0 * 1024.0};
    if (bytes >= (std::int64_t{1} << 20))
        return {"MiB", 1024.0 * 1024.0};
    if (bytes >= 1024)
        return {"KiB", 1024.0};
    return {"bytes", 1.0};
}

// Whole bytes below 1 KiB: "0.0 of 0.0 KiB" would say nothing.
std::string OneDecimal(std::int64_t bytes, const TUnit& unit)
{
    char text[32];
    // The exact comparison holds, because the size is the constant 1.0 from UnitFor and not a
    // computed value.
    if (unit.size == 1.0)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / unit.size);
    return text;
}

}  // namespace

std::string SizeText(std::int64_t bytes)
{
    const TUnit unit = UnitFor(bytes);
    return OneDecimal(bytes, unit) + " " + unit.name;
}

// Both numbers share the unit of the larger one, so they can be compared at a glance: 524288 of
// 2097152 bytes reads "0.5 of 2.0 MiB".
std::string SizeOfText(std::int64_t bytes, std::int64_t whole)
{
    const TUnit unit = UnitFor(std::max(bytes, whole));
    return OneDecimal(bytes, unit) + " of " + OneDecimal(whole, unit) + " " + unit.name;
}

// Hours appear only from 3600 seconds on: 59 gives "0:59" and 3661 gives "1:01:01". Negative input
// counts as 0.
std::string DurationText(std::int64_t seconds)
{
    char text[32];
    if (seconds < 0)
        seconds = 0;
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

void TQueueModel::QueueChanged()
{
    // The view must not see the count change outside a reset, so the new one is taken between the
    // two calls.
    beginResetModel();
    rows_ = queue_.Count();
    endResetModel();
}

void TQueueModel::StatesChanged()
{
    // Names just the state column, and unlike a reset it keeps the selection. Without rows there
    // is no last index to name.
    if (rows_ > 0)
        emit dataChanged(index(0, ColState), index(rows_ - 1, ColState), {Qt::DisplayRole});
}

// The cell and its tooltip both get the link from here, so MaskFtpUrlPassword is applied to both.
std::string TQueueModel::LinkText(int row) const
{
    return row >= 0 && row < queue_.Count() ? MaskFtpUrlPassword(queue_.RemoteList[row]) : std::string();
}

// A running download comes first, and its listing text before any figures. Otherwise the entry's
// hold decides between "waiting" and the time of the next try.
std::string TQueueModel::StateText(int row) const
{
    if (row < 0 || row >= queue_.Count())
        return {};
    if (Session) {
        if (const std::optional<TQueueSession> session = Session(row); session && session->running) {
            if (!session->listing.empty())
                return session->listing;
            const bool rated = session->rate > 0;
            if (session->sizeKnown) {
                std::string text = "downloading " + std::to_string(PercentOf(session->bytes, session->expected)) +
                                   "%, " + SizeOfText(session->bytes, session->expected);
                // The time left is rounded up by adding rate - 1: 1000 bytes at 300 a second give
                // 1299 / 300 = 4, shown as "0:04". If more came than was expected, the rest counts
                // as 0. The test for a rate above zero also guards the division.
                if (rated)
                    text += ", " + SizeText(session->rate) + "/s, " +
                            DurationText((std::max<std::int64_t>(session->expected - session->bytes, 0) +
                                          session->rate - 1) / session->rate) + " left";
                return text;
            }
            // No size announced: how much has come.
            if (session->bytes <= 0)
                return "downloading";
            std::string text = "downloading, " + SizeText(session->bytes);
            if (rated)
                text += ", " + SizeText(session->rate) + "/s";
            return text;
        }
    }
    const auto now = Now();
    const auto notBefore = queue_.Hold(row).notBefore;
    // A moment that has passed no longer holds the entry back.
    if (notBefore <= now)
        return "waiting";
    // The steady clock's moment as the wall clock will show it.
    const auto wall = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(notBefore - now);
    // Rounded up to the full second, so the time shown is not before the real one: a moment 0.2
    // seconds after 12:00:00 is shown as 12:00:01.
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::ceil<std::chrono::seconds>(wall));
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string("retry at ") + text;
}

std::string TQueueModel::NameText(int row) const
{
    if (row < 0 || row >= queue_.Count())
        return {};
    // A running download may arrive under another name than the queue holds; that name is shown
    // once the session gives one.
    if (Session)
        if (const std::optional<TQueueSession> session = Session(row);
            session && session->running && !session->arrivesAs.empty())
            return session->arrivesAs;
    return queue_.LocalList[row];
}

std::string TQueueModel::RetriesText(int row) const
{
    if (row < 0 || row >= queue_.Count())
        return {};
    // The count is kept as text and compared as text; anything but exactly "0" is shown as it
    // stands.
    return queue_.RetriesList[row] == "0" ? std::string("last try") : queue_.RetriesList[row];
}

int TQueueModel::rowCount(const QModelIndex& parent) const
{
    // In a flat table no cell has children, so a valid parent has no rows. The stored count is
    // given, not the queue's, to stay in step with the resets.
    return parent.isValid() ? 0 : rows_;
}

int TQueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TQueueModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // The view may still ask for a row that the queue has already lost; it gets an empty value.
    if (!index.isValid() || row >= queue_.Count())
        return {};
    if (role == Qt::TextAlignmentRole && index.column() == ColRetries)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // The tooltip repeats the cell's text in full, which helps where the cell has to shorten it.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case ColLink:
        return QString::fromUtf8(LinkText(row));
    case ColName:
        return QString::fromUtf8(NameText(row));
    case ColRetries:
        return QString::fromUtf8(RetriesText(row));
    case ColState:
        return QString::fromUtf8(StateText(row));
    default:
        return {};
    }
}

QVariant TQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    // Indexed by section, so the names must stand in the order of the column numbers.
    static const char* const names[ColumnCount] = {"Link", "Name", "Retries", "State"};
    return section >= 0 && section < ColumnCount ? QVariant(QString::fromUtf8(names[section])) : QVariant();
}
