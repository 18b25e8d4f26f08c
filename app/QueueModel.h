// The queue window's table: one row per queue entry, in queue order, read
// from TQueue. The window tells it when the queue or the running download
// changed; it changes nothing itself.
#pragma once

#include <QAbstractTableModel>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class TQueue;

// What the driver's running session has done for the head entry.
struct TQueueSession {
    bool running = false;   // the head is being downloaded
    std::int64_t bytes = 0;
    std::int64_t expected = 0;
    bool sizeKnown = false;
};

class TQueueModel : public QAbstractTableModel {
public:
    enum Column { ColLink, ColName, ColRetries, ColState, ColumnCount };

    explicit TQueueModel(const TQueue& queue, QObject* parent = nullptr);

    // Asked for the head's state; none set: nothing runs.
    std::function<TQueueSession()> Session;
    // The clock the retry times are compared with (tests set their own).
    std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };

    // The queue changed: every row again.
    void QueueChanged();
    // The download moved on or a retry time passed: the state column again.
    void StatesChanged();

    // "downloading 42%", "downloading, 5120 bytes" (no size announced),
    // "downloading" (no data yet), "waiting", "retry at 14:05:09".
    std::string StateText(int row) const;
    // The link with its password masked.
    std::string LinkText(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const TQueue& queue_;
    int rows_ = 0;
};

// The percent shown for bytes of expected: whole, 0 to 100.
int PercentOf(std::int64_t bytes, std::int64_t expected);
