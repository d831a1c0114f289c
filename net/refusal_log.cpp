/*
 * Limits the log lines for refused clients: each window writes at most kLinesPerWindow lines and
 * counts the rest, and Flush writes that count and closes the window.
 */
#include "net/refusal_log.h"

#include "net/connection_log.h"
#include "platform/socket/local_time.h"
#include "platform/socket/socket_queue.h"

CRefusalLog::~CRefusalLog()
{
    Flush();
}

void CRefusalLog::Refused(const CSockAddr &peer, const QString &strWhy)
{
    if (!lcConnections().isInfoEnabled())
        return;  // nothing to write, nothing to count
    const std::int64_t nNow = s_clock.Get()();
    // A window opens with its first line, so one without lines has not started.
    if (m_nLines == 0 || nNow - m_nWindowStart >= kWindowMs) {
        Flush();
        m_nWindowStart = nNow;
    }
    if (m_nLines < kLinesPerWindow) {
        ++m_nLines;
        qCInfo(lcConnections).noquote()
            << peer.EndpointText() + QStringLiteral(" refused: ") + strWhy;
        return;
    }
    // Only the first refusal left out arms a timer, for the rest of the window: a window opened at
    // 1000 ms and overflowed at 1300 ms is flushed at 2000 ms.
    if (m_nLeftOut++ == 0) {
        m_nFlushTimer = CSocketQueue::Instance().StartTimer(
            static_cast<int>(m_nWindowStart + kWindowMs - nNow), [this] {
                m_nFlushTimer = 0;
                Flush();
            });
    }
}

void CRefusalLog::Flush()
{
    // Stopped first, so that a window ended by a later refusal leaves no timer behind to write a
    // second summary.
    CSocketQueue::Instance().StopTimer(m_nFlushTimer);
    m_nFlushTimer = 0;
    if (m_nLeftOut > 0)
        qCInfo(lcConnections).noquote()
            << QStringLiteral("%1 more clients refused, not logged one by one").arg(m_nLeftOut);
    m_nLeftOut = 0;
    m_nLines = 0;
}
