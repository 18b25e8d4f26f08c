// TTimer: a component that calls OnTimer every Interval milliseconds while
// Enabled. An interval of 0 never fires.
#pragma once

#include "Types.h"

#include <memory>

class QTimer;

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner = nullptr);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    UINT Interval() const { return interval_; }
    void SetInterval(UINT ms);
    TNotifyEvent OnTimer;

private:
    void Update();
    bool enabled_ = true;
    UINT interval_ = 1000;
    std::unique_ptr<QTimer> timer_;
};
