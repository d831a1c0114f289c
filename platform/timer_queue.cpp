#include "platform/timer_queue.h"

#include <QTimerEvent>

CTimerQueue::CTimerQueue(std::function<void(const Callback &)> runner)
    : m_runner(std::move(runner)), m_context(*this)
{}

CTimerQueue::~CTimerQueue() = default;

int CTimerQueue::Start(int nMs, Callback callback)
{
    // A precise timer: a time-out is not cut short, nor stretched by the coarse timers' slack.
    const int nTimerId = m_context.startTimer(nMs, Qt::PreciseTimer);
    Q_ASSERT(nTimerId != 0);
    m_timers.emplace(nTimerId, std::move(callback));
    return nTimerId;
}

void CTimerQueue::Stop(int nTimerId)
{
    if (nTimerId != 0 && m_timers.erase(nTimerId))
        m_context.killTimer(nTimerId);
}

void CTimerQueue::Context::timerEvent(QTimerEvent *pEvent)
{
    m_queue.Fired(pEvent->timerId());
}

void CTimerQueue::Fired(int nTimerId)
{
    const auto it = m_timers.find(nTimerId);
    if (it == m_timers.end())
        return;
    // One-shot: gone before its callback runs, which may start timers of its own.
    Callback callback = std::move(it->second);
    m_timers.erase(it);
    m_context.killTimer(nTimerId);
    m_runner(callback);
}
