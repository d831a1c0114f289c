#pragma once

#include "platform/socket/local_time.h"
#include "platform/socket/testable.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QTimer;

// The word for the user about target connects that failed while nobody watched the window:
// gathered, and told at most once a minute, one line for each target and reason with the count
// since the last notice ("3 clients could not reach 10.0.0.5:5432: Connection refused").
//
// A failure while the window is watched is not gathered, and what was gathered is dropped if
// the window is watched when its notice is due: the window has said it. A failure within the
// minute after a notice waits for the minute's end, when a one-shot timer tells what has
// gathered by then. Time comes from a clock that tests replace. GUI thread only.
class CFailureNotices
{
public:
    // The shortest time between two notices.
    static constexpr std::int64_t kIntervalMs = 60000;

    // tell shows a notice; watched says whether the window is shown and active.
    CFailureNotices(std::function<void(const QString &strText)> tell,
                    std::function<bool()> watched);
    ~CFailureNotices();
    CFailureNotices(const CFailureNotices &) = delete;
    CFailureNotices &operator=(const CFailureNotices &) = delete;

    // A client's connect to strTarget failed for strReason (the system's words).
    void Failed(const QString &strTarget, const QString &strReason);
    // Tells what has gathered, if anything has and the minute since the last notice is up: the
    // timer's work, and a test's once it has moved the clock.
    void TellIfDue();
    // Failures gathered and not yet told.
    int Pending() const;

    // Milliseconds, any origin: a test may move its own.
    static inline CTestable<ClockFn> s_clock{MonotonicMs};

private:
    struct Line
    {
        QString strTarget;
        QString strReason;
        int nCount = 0;
    };

    std::function<void(const QString &)> m_tell;
    std::function<bool()> m_watched;
    std::vector<Line> m_lines;  // in the order of their first failure
    std::int64_t m_nLastToldMs = 0;
    bool m_bTold = false;    // a notice has been shown
    QObject m_timerContext;  // owns the timer
    QTimer *m_pTimer = nullptr;
};
