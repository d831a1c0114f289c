/*
 * Clocks for the socket code: the local time of day, with its UTC offset refreshed once a minute,
 * and two monotonic readings for intervals.
 */
#include "platform/socket/local_time.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <chrono>

QTime LocalTimeNow()
{
    // Zero makes the first call read the offset.
    static qint64 nNextRefreshMs = 0;
    static int nOffsetSecs = 0;
    const qint64 nNowMs = QDateTime::currentMSecsSinceEpoch();
    if (nNowMs >= nNextRefreshMs) {
        nOffsetSecs = QDateTime::fromMSecsSinceEpoch(nNowMs).offsetFromUtc();
        // The next refresh is at the next whole minute: nNowMs 125000 gives 180000.
        nNextRefreshMs = (nNowMs / 60000 + 1) * 60000;
    }
    const qint64 nLocalSecs = nNowMs / 1000 + nOffsetSecs;
    // The double modulo keeps a negative count in 0 to 86399: -3600 gives 82800.
    const int nSecsOfDay = static_cast<int>(((nLocalSecs % 86400) + 86400) % 86400);
    return QTime(nSecsOfDay / 3600, nSecsOfDay / 60 % 60, nSecsOfDay % 60);
}

std::int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t MonotonicMs()
{
    // The timer starts at the first call, so MonotonicMs counts from then, a different start from
    // MonotonicNs.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}
