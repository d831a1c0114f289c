#pragma once

#include "platform/socket/local_time.h"
#include "platform/socket/sock_addr.h"
#include "platform/socket/testable.h"
#include "platform/socket/timer_queue.h"

#include <QString>
#include <cstdint>

// The log's lines for clients turned away, at most kLinesPerWindow in each kWindowMs: a flood
// of refused connections cannot fill a disk. Those left out are counted and told in one line
// when the window is over (at the first refusal after it, or by the window's timer). Owned by
// the listener; GUI thread only.
class CRefusalLog
{
public:
    CRefusalLog() = default;
    // Tells the count of those left out, if any.
    ~CRefusalLog();

    CRefusalLog(const CRefusalLog &) = delete;
    CRefusalLog &operator=(const CRefusalLog &) = delete;

    // A client at peer was turned away, for the reason strWhy: a line of its own, or counted for
    // the window's line.
    void Refused(const CSockAddr &peer,
                 const QString &strWhy = QStringLiteral("not among the allowed clients"));
    // Ends the window now: the line for those left out, if any.
    void Flush();

    static constexpr int kLinesPerWindow = 5;
    static constexpr int kWindowMs = 1000;
    // Milliseconds, any origin: a test may move its own.
    static inline CTestable<ClockFn> s_clock{MonotonicMs};

private:
    std::int64_t m_nWindowStart = 0;
    int m_nLines = 0;  // lines written in this window
    std::uint64_t m_nLeftOut = 0;
    TimerId m_nFlushTimer = 0;  // tells those left out once the window is over
};
