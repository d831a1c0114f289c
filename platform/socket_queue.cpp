#include "platform/socket_queue.h"

#include "platform/async_socket.h"
#include "platform/socket_api.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <new>
#include <sys/epoll.h>

CSocketQueue &CSocketQueue::Instance()
{
    static CSocketQueue queue;
    return queue;
}

CSocketQueue::CSocketQueue() : m_context(*this) {}

std::uint64_t CSocketQueue::Register(CAsyncSocket *pSocket)
{
    if (m_hEpoll < 0) {
        // Made with the first socket, once the application (and its event loop) exists.
        m_hEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        Q_ASSERT(m_hEpoll >= 0);
        m_pEpollNotifier = std::make_unique<QSocketNotifier>(m_hEpoll, QSocketNotifier::Read);
        QObject::connect(m_pEpollNotifier.get(), &QSocketNotifier::activated, &m_context,
                         [this] { SocketsReady(); });
    }
    const std::uint64_t nId = m_nNextId++;
    m_sockets.emplace(nId, Watched{pSocket, 0});
    return nId;
}

void CSocketQueue::Watch(std::uint64_t nId, int hSocket, std::uint32_t nEvents)
{
    const auto it = m_sockets.find(nId);
    if (it == m_sockets.end() || it->second.nEvents == nEvents)
        return;
    // Hang-up and error are reported even for a descriptor watched for nothing: one that is
    // watched for nothing leaves the set.
    epoll_event event = {};
    event.events = nEvents;
    event.data.u64 = nId;
    const int nOperation = nEvents == 0              ? EPOLL_CTL_DEL
                           : it->second.nEvents == 0 ? EPOLL_CTL_ADD
                                                     : EPOLL_CTL_MOD;
    ::epoll_ctl(m_hEpoll, nOperation, hSocket, &event);
    it->second.nEvents = nEvents;
}

void CSocketQueue::SocketsReady()
{
    epoll_event events[128];
    const int nReady = ::epoll_wait(m_hEpoll, events, 128, 0);
    BeginReadiness();
    for (int i = 0; i < nReady; ++i) {
        // Readiness only posts notifications: no handler runs, and no socket goes, until the
        // batch ends. More than fit here are reported at the next turn.
        if (CAsyncSocket *pSocket = Lookup(events[i].data.u64))
            pSocket->Ready(events[i].events);
    }
    EndReadiness();
}

void CSocketQueue::Unregister(std::uint64_t nId)
{
    // The descriptor is closed right after, which takes it out of the epoll set.
    m_sockets.erase(nId);
    m_changedNotifiers.erase(nId);
    if (IsWaitingFor(nId))
        EndWait({WaitEnd::Closed, WSAENOTSOCK});
}

bool CSocketQueue::IsWaitingFor(std::uint64_t nId) const
{
    return m_pWait && m_pWait->nId == nId && !m_pWait->bDone;
}

void CSocketQueue::EndWait(WaitResult result)
{
    if (m_pWait && !m_pWait->bDone) {
        m_pWait->bDone = true;
        m_pWait->result = result;
    }
}

CAsyncSocket *CSocketQueue::Lookup(std::uint64_t nId) const
{
    const auto it = m_sockets.find(nId);
    return it == m_sockets.end() ? nullptr : it->second.pSocket;
}

void CSocketQueue::Post(std::uint64_t nId, long lEvent, int nErrorCode)
{
    if (IsWaitingFor(nId)) {
        if (lEvent == m_pWait->lEvent) {
            // The awaited event is the waiting call's result, never a handler's business.
            EndWait({WaitEnd::Completed, nErrorCode});
            return;
        }
        if (lEvent == FD_CLOSE) {
            // Ends the wait, and is still dispatched afterwards so the handler can clean up.
            EndWait({WaitEnd::Closed, nErrorCode});
        }
    }
    m_queue.push_back({nId, lEvent, nErrorCode});
    // A running dispatch, the end of a readiness callback or the end of a wait picks it up;
    // otherwise (a post from a command) the loop is asked to.
    if (m_nBatchDepth == 0 && !m_pWait)
        ScheduleDispatch();
}

void CSocketQueue::EndReadiness()
{
    Q_ASSERT(m_nBatchDepth > 0);
    --m_nBatchDepth;
    if (m_nBatchDepth > 0)
        return;  // inside a dispatch (its wait): that dispatch carries on afterwards
    if (!m_pWait && !m_queue.empty())
        Dispatch();
    ApplyNotifierChanges();
}

void CSocketQueue::NotifiersChanged(std::uint64_t nId)
{
    if (m_nBatchDepth > 0 || m_pWait) {
        m_changedNotifiers.insert(nId);
        return;
    }
    if (CAsyncSocket *pSocket = Lookup(nId))
        pSocket->ApplyNotifiers();
}

void CSocketQueue::ApplyNotifierChanges()
{
    while (!m_changedNotifiers.empty()) {
        const std::uint64_t nId = *m_changedNotifiers.begin();
        m_changedNotifiers.erase(m_changedNotifiers.begin());
        if (CAsyncSocket *pSocket = Lookup(nId))
            pSocket->ApplyNotifiers();
    }
}

int CSocketQueue::StartTimer(std::uint64_t nId, int nMs)
{
    const int nTimerId =
        m_context.startTimer(nMs, Qt::PreciseTimer);  // a time-out is not cut short
    m_timers.emplace(nTimerId, nId);
    return nTimerId;
}

void CSocketQueue::StopTimer(int nTimerId)
{
    if (m_timers.erase(nTimerId))
        m_context.killTimer(nTimerId);
}

void CSocketQueue::Context::timerEvent(QTimerEvent *pEvent)
{
    m_queue.TimerFired(pEvent->timerId());
}

void CSocketQueue::TimerFired(int nTimerId)
{
    if (nTimerId == m_nTickTimer) {
        m_context.killTimer(nTimerId);
        m_nTickTimer = 0;
        EndWait({WaitEnd::Tick, 0});
        return;
    }
    const auto it = m_timers.find(nTimerId);
    if (it == m_timers.end())
        return;
    const std::uint64_t nId = it->second;
    m_timers.erase(it);
    m_context.killTimer(nTimerId);
    if (CAsyncSocket *pSocket = Lookup(nId)) {
        BeginReadiness();
        pSocket->OnTimer(nTimerId);
        EndReadiness();  // pSocket may be gone by now
    }
}

CSocketQueue::WaitResult CSocketQueue::Wait(std::uint64_t nId, long lEvent, int nTickMs)
{
    Q_ASSERT(m_pWait == nullptr);
    ActiveWait wait{nId, lEvent};
    m_pWait = &wait;
    m_nTickTimer = m_context.startTimer(nTickMs);

    // Readiness, timers and repaint are served; user input stays queued until the call returns.
    while (!wait.bDone) {
        ApplyNotifierChanges();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    }

    if (m_nTickTimer) {
        m_context.killTimer(m_nTickTimer);
        m_nTickTimer = 0;
    }
    m_pWait = nullptr;
    if (!m_queue.empty() && m_nBatchDepth == 0)
        ScheduleDispatch();  // a command waited: its held notifications go once it returns
    if (!m_commands.empty())
        ScheduleCommands();  // and the commands that came meanwhile, once the caller returns
    return wait.result;
}

void CSocketQueue::RunCommand(QObject *pContext, std::function<void()> command)
{
    if (m_pWait == nullptr && m_commands.empty()) {
        command();
        return;
    }
    m_commands.push_back({pContext, std::move(command)});
    if (m_pWait == nullptr)
        ScheduleCommands();
}

void CSocketQueue::ScheduleCommands()
{
    if (m_bCommandsScheduled)
        return;
    m_bCommandsScheduled = true;
    QMetaObject::invokeMethod(
        &m_context, [this] { RunHeldCommands(); }, Qt::QueuedConnection);
}

void CSocketQueue::RunHeldCommands()
{
    m_bCommandsScheduled = false;
    // A command that waits holds the ones after it; the end of its wait schedules them again.
    while (m_pWait == nullptr && !m_commands.empty()) {
        HeldCommand held = std::move(m_commands.front());
        m_commands.pop_front();
        if (held.pContext)
            held.command();
    }
}

void CSocketQueue::ScheduleDispatch()
{
    if (m_bDispatchScheduled)
        return;
    m_bDispatchScheduled = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_bDispatchScheduled = false;
            Dispatch();
            ApplyNotifierChanges();
        },
        Qt::QueuedConnection);
}

void CSocketQueue::Dispatch()
{
    if (m_bDispatching || m_pWait)
        return;  // the running dispatch, or the end of the wait, picks the queue up again
    m_bDispatching = true;
    ++m_nBatchDepth;
    while (!m_queue.empty()) {
        const Notification n = m_queue.front();
        m_queue.pop_front();
        CAsyncSocket *pSocket = Lookup(n.nId);
        if (pSocket == nullptr)
            continue;  // closed or deleted since it was queued
        try {
            pSocket->DispatchNotification(n.lEvent, n.nErrorCode);
            // The handler may have deleted pSocket: it is not touched again.
        } catch (const std::bad_alloc &) {
            // Out of memory in a handler: that notification is abandoned, the program goes on.
        }
    }
    --m_nBatchDepth;
    m_bDispatching = false;
}
