// Unit LogCode: the log window TLogForm. Its list holds the log lines of the
// run; the log file is written from it at the end when "Save log" is on.
#pragma once

#include "platform/Types.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QListWidget;

class TLogForm : public QWidget, public TComponent {
public:
    // The most lines the list keeps: the newest, so a run of weeks cannot
    // fill the memory.
    static constexpr int MaxLines = 100000;

    TLogForm();
    ~TLogForm() override;

    QListWidget* lbLog;

    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void lbLogDblClick(TObject* Sender);

    // Adds one line (the bytes are kept as they came, for the log file).
    // A full list lets its oldest line go first.
    void Append(const std::string& text);
    std::vector<std::string> Lines() const;
    // The lines that went for newer ones.
    std::int64_t LeftOut() const { return leftOut_; }
    // What the log file holds: a line with the count of lines left out,
    // if any, then Lines().
    std::vector<std::string> FileLines() const;
    // Told of every line Append takes (the web page's log).
    std::function<void(const std::string&)> OnAppend;
    // Shown and brought to the front; never in headless mode.
    void ShowWindow();
    // New lines scroll the list to its end: it was at its end, or hidden
    // after being left there.
    bool FollowsNewLines() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FollowSoon();
    bool atEndWhenHidden_ = true;
    bool followPending_ = false;
    std::int64_t leftOut_ = 0;
};

extern TLogForm* LogForm;

// The log file: the watch folder and "Tavro.log".
std::string LogFileName(const std::string& watchFolder);
