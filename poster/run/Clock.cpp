/*
 * Supplies two clocks: the system clock, which reads UTC time and runs its timers on QTimer, and a
 * manual clock whose time and timers move only when advance is called. currentClock returns
 * whichever clock setCurrentClock installed, or the system clock when none is. A manual timer adds
 * itself to its clock's list when created and removes itself when destroyed. The clock's
 * destructor detaches the timers still alive so they no longer touch it. advance fires due timers
 * one at a time in order of their due times.
 */
#include "poster/run/Clock.h"

#include <QTimer>
#include <algorithm>

namespace {
class SystemTimer : public ClockTimer
{
public:
    SystemTimer()
    {
        // The timer itself is the context object, so the connection ends with it; timeout is
        // checked because it may be empty.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (timeout)
                timeout();
        });
    }
    void start(int intervalMs) override { m_timer.start(intervalMs); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<ClockTimer> createTimer() override { return std::make_unique<SystemTimer>(); }
};

SystemClock systemClock;
Clock* installedClock = nullptr;
} // namespace

Clock& currentClock()
{
    return installedClock ? *installedClock : systemClock;
}

void setCurrentClock(Clock* clock)
{
    installedClock = clock;
}

class ManualClock::Timer : public ClockTimer
{
public:
    explicit Timer(ManualClock* clock) : m_clock(clock) { clock->m_timers.push_back(this); }
    ~Timer() override
    {
        if (m_clock)
            std::erase(m_clock->m_timers, this);
    }
    void start(int intervalMs) override
    {
        // Raising the interval to at least 1 ms keeps advance from firing one timer endlessly at
        // the same instant; start(0) runs every 1 ms.
        m_interval = std::max(intervalMs, 1);
        // A timer whose clock has been destroyed never becomes active again.
        m_active = m_clock != nullptr;
        if (m_clock)
            m_due = m_clock->m_now.addMSecs(m_interval);
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    ManualClock* m_clock;
    bool m_active = false;
    int m_interval = 0;
    QDateTime m_due;
};

ManualClock::ManualClock(const QDateTime& start) : m_now(start.toUTC()) {}

ManualClock::~ManualClock()
{
    for (Timer* timer : m_timers) {
        timer->m_clock = nullptr;
        timer->m_active = false;
    }
}

std::unique_ptr<ClockTimer> ManualClock::createTimer()
{
    return std::make_unique<Timer>(this);
}

void ManualClock::advance(qint64 ms)
{
    // A negative ms moves nothing.
    const QDateTime target = m_now.addMSecs(std::max<qint64>(ms, 0));
    for (;;) {
        // Timers may stop, start, create or destroy timers: look afresh every time.
        Timer* next = nullptr;
        for (Timer* timer : m_timers)
            if (timer->m_active && timer->m_due <= target && (!next || timer->m_due < next->m_due))
                next = timer;
        if (!next)
            break;
        m_now = next->m_due;
        // The timer is rescheduled before its call, so a stop or start inside timeout overrides
        // the new due time.
        next->m_due = m_now.addMSecs(next->m_interval);
        // A copy, as the timer may be destroyed by its own call.
        if (const std::function<void()> timeout = next->timeout)
            timeout();
    }
    m_now = target;
}
