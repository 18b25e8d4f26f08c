/*
 * Drives OnTimer from a Qt timer: the constructor and each setter that changes a value go through
 * Update(), which starts or stops it.
 */
#include "Timer.h"

#include "Application.h"

#include <QTimer>

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(std::make_unique<QTimer>())
{
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (OnTimer)
            CallGuarded([this] { OnTimer(this); });
    });
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool on)
{
    // Setting the same value again leaves the running period alone.
    if (on == enabled_)
        return;
    enabled_ = on;
    Update();
}

void TTimer::SetInterval(UINT ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    Update();
}

// Intervals above 0x7FFFFFFF are capped, as Qt takes a signed int.
void TTimer::Update()
{
    // Like the VCL timer, a change of interval or a re-enable restarts the period.
    if (enabled_ && interval_ > 0)
        timer_->start(static_cast<int>(std::min<UINT>(interval_, 0x7FFFFFFF)));
    else
        timer_->stop();
}
