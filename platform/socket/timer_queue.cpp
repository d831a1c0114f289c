#include "platform/socket/timer_queue.h"

#include <QTimerEvent>

CTimerQueue::CTimerQueue(std::function<void(const Callback &)> runner)
    : m_runner(std::move(runner)), m_context(*this)
{}

CTimerQueue::~CTimerQueue() = default;

TimerId CTimerQueue::Start(int nMs, Callback callback)
{
    // A precise timer: a time-out is not cut short, nor stretched by the coarse timers' slack.
    const int nQtId = m_context.startTimer(nMs, Qt::PreciseTimer);
    Q_ASSERT(nQtId != 0);
    const TimerId nTimerId = m_nNextId++;
    m_timers.emplace(nTimerId, Timer{nQtId, std::move(callback)});
    m_byQtId.emplace(nQtId, nTimerId);
    return nTimerId;
}

void CTimerQueue::Stop(TimerId nTimerId)
{
    const auto it = m_timers.find(nTimerId);
    if (it == m_timers.end())
        return;
    m_context.killTimer(it->second.nQtId);
    m_byQtId.erase(it->second.nQtId);
    m_timers.erase(it);
}

void CTimerQueue::Context::timerEvent(QTimerEvent *pEvent)
{
    m_queue.Fired(pEvent->timerId());
}

void CTimerQueue::Fired(int nQtId)
{
    const auto byQt = m_byQtId.find(nQtId);
    if (byQt == m_byQtId.end())
        return;
    const auto it = m_timers.find(byQt->second);
    Q_ASSERT(it != m_timers.end());
    // One-shot: gone before its callback runs, which may start timers of its own.
    Callback callback = std::move(it->second.callback);
    m_timers.erase(it);
    m_byQtId.erase(byQt);
    m_context.killTimer(nQtId);
    m_runner(callback);
}
