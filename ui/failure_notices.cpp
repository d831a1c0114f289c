/*
 * Failed adds a line for each new target and reason, or counts a repeat of one, and then calls
 * TellIfDue. TellIfDue either tells every gathered line at once or sets the one-shot timer for the
 * rest of the minute. When the timer fires, it calls TellIfDue again.
 */
#include "ui/failure_notices.h"

#include <QStringList>
#include <QTimer>
#include <algorithm>

CFailureNotices::CFailureNotices(std::function<void(const QString &)> tell,
                                 std::function<bool()> watched)
    : m_tell(std::move(tell)), m_watched(std::move(watched))
{
    // The timer and its connection hang on m_timerContext, which is destroyed before the other
    // members, so the lambda that captures this cannot run once destruction has begun.
    m_pTimer = new QTimer(&m_timerContext);
    m_pTimer->setSingleShot(true);
    QObject::connect(m_pTimer, &QTimer::timeout, &m_timerContext, [this] { TellIfDue(); });
}

CFailureNotices::~CFailureNotices() = default;

void CFailureNotices::Failed(const QString &strTarget, const QString &strReason)
{
    if (m_watched()) {
        m_lines.clear();  // the window says it, and has said what gathered before
        return;
    }
    auto it = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line &line) {
        return line.strTarget == strTarget && line.strReason == strReason;
    });
    if (it == m_lines.end())
        it = m_lines.insert(m_lines.end(), Line{strTarget, strReason, 0});
    ++it->nCount;
    TellIfDue();
}

void CFailureNotices::TellIfDue()
{
    if (m_lines.empty())
        return;
    if (m_watched()) {
        m_lines.clear();
        return;
    }
    const std::int64_t nNow = s_clock.Get()();
    // The first notice is never held back. After a notice at 10000 ms, a failure at 25000 ms sets
    // the timer for 45000 ms.
    if (m_bTold && nNow - m_nLastToldMs < kIntervalMs) {
        // The rest of the minute; the timer is already set if an earlier failure set it.
        if (!m_pTimer->isActive())
            m_pTimer->start(static_cast<int>(kIntervalMs - (nNow - m_nLastToldMs)));
        return;
    }
    QStringList text;
    for (const Line &line : m_lines)
        text << QStringLiteral("%1 %2 could not reach %3: %4")
                    .arg(line.nCount)
                    .arg(line.nCount == 1 ? QStringLiteral("client") : QStringLiteral("clients"),
                         line.strTarget, line.strReason);
    m_lines.clear();
    m_bTold = true;
    m_nLastToldMs = nNow;
    // A timer that is still pending is cancelled, because what it would tell is being told now.
    m_pTimer->stop();
    m_tell(text.join(QLatin1Char('\n')));
}

int CFailureNotices::Pending() const
{
    int nCount = 0;
    for (const Line &line : m_lines)
        nCount += line.nCount;
    return nCount;
}
