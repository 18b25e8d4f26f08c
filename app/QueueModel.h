// The queue window's table: one row per queue entry, in queue order, read
// from TQueue. The window tells it when the queue or the running download
// changed; it changes nothing itself.
#pragma once

#include <QAbstractTableModel>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TQueue;

// What the driver's running session has done for the head entry.
struct TQueueSession {
    bool running = false;   // the entry is being downloaded
    std::int64_t bytes = 0;     // of the whole file, a continued part included
    std::int64_t expected = 0;
    bool sizeKnown = false;
    std::int64_t rate = -1;     // bytes a second; -1 before the first second
    std::string arrivesAs;      // the name it will take ("x" in front when taken)
    std::string listing;        // a folder link being listed: "listing 3 folders, 120 files"
};

class TQueueModel : public QAbstractTableModel {
public:
    enum Column { ColLink, ColName, ColRetries, ColState, ColumnCount };

    explicit TQueueModel(const TQueue& queue, QObject* parent = nullptr);

    // Asked for the state of the entry at a row: nothing while it does not
    // run; none set: nothing runs.
    std::function<std::optional<TQueueSession>(int row)> Session;
    // The clock the retry times are compared with (tests set their own).
    std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };

    // The queue changed: every row again.
    void QueueChanged();
    // The download moved on or a retry time passed: the state column again.
    void StatesChanged();

    // "downloading 42%, 1.2 of 3.0 MiB, 512.0 KiB/s, 0:04 left",
    // "downloading, 5.0 KiB, 512.0 KiB/s" (no size announced), "downloading"
    // (no data yet), "waiting", "retry at 14:05:09". The rate and the time
    // left come after the first second.
    std::string StateText(int row) const;
    // The name a running entry arrives under; the queued name otherwise.
    std::string NameText(int row) const;
    // The retries text; "last try" for an entry that has none left.
    std::string RetriesText(int row) const;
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
// A size in KiB, MiB or GiB with one decimal: "512.0 KiB", "1.5 GiB".
std::string SizeText(std::int64_t bytes);
// "1.2 of 3.0 MiB" in the larger one's unit.
std::string SizeOfText(std::int64_t bytes, std::int64_t whole);
// Seconds as "0:05", "12:30", "1:02:03".
std::string DurationText(std::int64_t seconds);
