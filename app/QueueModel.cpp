/*
 * Serves the queue to the table view, making each cell's text when it is asked for. rows_ is the
 * row count the view has been told and changes only within a model reset, whereas the queue may
 * already have changed, so cell reads are checked against the queue's own count. The state column
 * combines the running session, asked for the first row alone, with each entry's retry time.
 */
#include "app/QueueModel.h"

#include "app/Queue.h"
#include "ftp/FtpUrlParser.h"

#include <cstdint>
#include <ctime>

TQueueModel::TQueueModel(const TQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), queue_(queue), rows_(queue.Count())
{
}

int PercentOf(std::int64_t bytes, std::int64_t expected)
{
    if (expected <= 0 || bytes <= 0)
        return 0;
    if (bytes >= expected)
        return 100;
    // bytes * 100 could overflow for the largest sizes.
    if (expected <= INT64_MAX / 100)
        return static_cast<int>(bytes * 100 / expected);
    // Dividing first loses too little at these sizes to pass 100, though the last bytes before the
    // end may already show it.
    return static_cast<int>(bytes / (expected / 100));
}

void TQueueModel::QueueChanged()
{
    // rows_ has to change between these two calls, as the view drops its old indexes and asks for
    // the count again.
    beginResetModel();
    rows_ = queue_.Count();
    endResetModel();
}

void TQueueModel::StatesChanged()
{
    // Without rows there is no last index to name, so nothing is sent.
    if (rows_ > 0)
        emit dataChanged(index(0, ColState), index(rows_ - 1, ColState), {Qt::DisplayRole});
}

std::string TQueueModel::LinkText(int row) const
{
    return row >= 0 && row < queue_.Count() ? MaskFtpUrlPassword(queue_.RemoteList[row]) : std::string();
}

std::string TQueueModel::StateText(int row) const
{
    if (row < 0 || row >= queue_.Count())
        return {};
    // Only the head can be downloading. If its session is not running, it falls through to the
    // retry time like the other rows.
    if (row == 0 && Session) {
        const TQueueSession session = Session();
        if (session.running) {
            if (session.sizeKnown)
                return "downloading " + std::to_string(PercentOf(session.bytes, session.expected)) + "%";
            // No size announced: how much has come.
            return session.bytes > 0 ? "downloading, " + std::to_string(session.bytes) + " bytes"
                                     : std::string("downloading");
        }
    }
    // Read once, so that the comparison and the remaining time below use the same moment.
    const auto now = Now();
    const auto notBefore = queue_.Hold(row).notBefore;
    if (notBefore <= now)
        return "waiting";
    // The steady clock's moment as the wall clock will show it.
    const auto wall = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(notBefore - now);
    // Rounded up to a full second, so the time shown is not before the retry: 14:05:08.2 appears
    // as 14:05:09.
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::ceil<std::chrono::seconds>(wall));
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string("retry at ") + text;
}

int TQueueModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : rows_;
}

int TQueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TQueueModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // Covers rows the view still knows but the queue has already lost, until the reset.
    if (!index.isValid() || row >= queue_.Count())
        return {};
    if (role == Qt::TextAlignmentRole && index.column() == ColRetries)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case ColLink:
        // Display and tooltip both come through here, so both get the masked link.
        return QString::fromUtf8(LinkText(row));
    case ColName:
        return QString::fromUtf8(queue_.LocalList[row]);
    case ColRetries:
        return QString::fromUtf8(queue_.RetriesList[row]);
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
    // Rows are numbered from 1 for the reader, though indexes start at 0.
    if (orientation == Qt::Vertical)
        return section + 1;
    // In the order of the Column enum, which indexes this array.
    static const char* const names[ColumnCount] = {"Link", "Name", "Retries", "State"};
    return section >= 0 && section < ColumnCount ? QVariant(QString::fromUtf8(names[section])) : QVariant();
}
