#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

class CAsyncSocket;

// The one FIFO queue through which every socket notification reaches its handler.
//
// The sockets' readiness is watched in one epoll set of the queue's, whose own descriptor is
// the only one the event loop polls for them: a turn of the loop costs what is ready, not what
// is open. Readiness becomes a notification here, keyed by the socket's generation id (never by
// its descriptor, which the system reuses). The queue is
// drained from the event loop, one notification at a time, in arrival order: right inside the
// readiness callback that queued it when nothing else runs, else once the running dispatch or
// wait is over. A handler runs to completion before the next one starts, and the queue never
// touches a socket again once its handler has returned (a handler may delete its own socket).
// Notifications of a socket that is closed or deleted are dropped, also those already queued.
//
// A waiting call (CSocket's Connect, Receive and Send) runs Wait(): a nested loop that serves
// repaint and the socket layer's timers but no user input. Every notification that arrives then
// is held in the queue, except the one the waiting socket waits for, which ends the wait and is
// consumed. A close of the waiting socket ends the wait as well but stays queued, so that its
// handler still runs afterwards. Held notifications are dispatched once the handler or command
// that made the call has returned, ahead of later ones.
//
// Window commands (buttons, menus, keys that act) are held the same way: while a wait runs, a
// command that reaches the program anyway (an accessibility action, a posted menu choice) is
// kept and carried out once no wait runs, in order, as a mouse click would be.
//
// Changes of which readiness a socket listens for are collected while a readiness callback or
// a dispatch runs and applied once, before the loop polls again: a read that disarms and re-arms
// the read notifier within one callback costs nothing, and a handle accepted and handed on at
// once never gets notifiers of its own.
//
// Lives on the GUI thread; there is exactly one.
class CSocketQueue
{
public:
    static CSocketQueue &Instance();

    CSocketQueue(const CSocketQueue &) = delete;
    CSocketQueue &operator=(const CSocketQueue &) = delete;

    // Gives the socket a new generation id and makes it reachable by it.
    std::uint64_t Register(CAsyncSocket *pSocket);
    // Makes the id unreachable: its queued notifications are dropped, a wait on it ends and its
    // pending notifier changes are forgotten. A timer of it that still runs (the socket stops
    // its own) finds no socket when it fires.
    void Unregister(std::uint64_t nId);
    CAsyncSocket *Lookup(std::uint64_t nId) const;

    // Queues a notification for the socket with the given id (or completes a wait on it).
    void Post(std::uint64_t nId, long lEvent, int nErrorCode);

    // Brackets a readiness callback: notifications it posts are dispatched at its end when
    // nothing else runs. The socket must not be touched after EndReadiness (a handler may
    // have deleted it).
    void BeginReadiness()
    {
        ++m_nBatchDepth;
        ++m_nReadinessCount;
    }
    // How many readiness callbacks and timers have run: a socket that the system keeps
    // reporting without anything to do shows here (tests use it to prove that none spins).
    std::uint64_t ReadinessCount() const { return m_nReadinessCount; }
    void EndReadiness();

    // Asks for the socket's watch to be brought up to date before the loop polls again.
    void NotifiersChanged(std::uint64_t nId);
    // Watches hSocket, the descriptor of the socket with this id, for nEvents (epoll events;
    // 0 stops the watch). Closing the descriptor ends its watch as well.
    void Watch(std::uint64_t nId, int hSocket, std::uint32_t nEvents);

    // Calls CAsyncSocket::OnTimer of the socket after nMs unless stopped; returns the timer id.
    int StartTimer(std::uint64_t nId, int nMs);
    void StopTimer(int nTimerId);

    enum class WaitEnd
    {
        Completed,
        Closed,
        Tick
    };
    struct WaitResult
    {
        WaitEnd end;
        int nErrorCode;
    };
    // Runs the nested loop until the socket's lEvent arrives, its close arrives, it is closed,
    // or nTickMs pass. REQUIRES: no other wait is running.
    WaitResult Wait(std::uint64_t nId, long lEvent, int nTickMs);
    bool IsWaiting() const { return m_pWait != nullptr; }

    // Dispatches queued notifications unless a wait or another dispatch is running.
    void Dispatch();

    // Runs a window command now; while a wait runs, or commands held by one are still to run,
    // once no wait runs and after those. A command never runs inside a wait, where it could
    // delete what the wait uses. It is dropped if pContext is gone by then.
    void RunCommand(QObject *pContext, std::function<void()> command);

    std::size_t QueuedCount() const { return m_queue.size(); }

private:
    CSocketQueue();
    bool IsWaitingFor(std::uint64_t nId) const;
    // Ends the running wait, if it has not ended, with this result.
    void EndWait(WaitResult result);
    void ScheduleDispatch();
    void ScheduleCommands();
    void RunHeldCommands();
    void ApplyNotifierChanges();
    void TimerFired(int nTimerId);
    // The epoll set is readable: hands what is ready to its sockets, then dispatches.
    void SocketsReady();

    struct Notification
    {
        std::uint64_t nId;
        long lEvent;
        int nErrorCode;
    };
    struct ActiveWait
    {
        std::uint64_t nId;
        long lEvent;
        bool bDone = false;
        WaitResult result{WaitEnd::Tick, 0};
    };
    // Receives the queued dispatch calls and the timers.
    class Context : public QObject
    {
    public:
        explicit Context(CSocketQueue &queue) : m_queue(queue) {}

    protected:
        void timerEvent(QTimerEvent *pEvent) override;

    private:
        CSocketQueue &m_queue;
    };

    std::deque<Notification> m_queue;
    struct Watched
    {
        CAsyncSocket *pSocket;
        std::uint32_t nEvents;  // what the epoll set watches its descriptor for
    };
    std::unordered_map<std::uint64_t, Watched> m_sockets;
    int m_hEpoll = -1;
    std::unique_ptr<QSocketNotifier> m_pEpollNotifier;
    std::unordered_set<std::uint64_t> m_changedNotifiers;
    std::unordered_map<int, std::uint64_t> m_timers;  // timer id -> socket id
    struct HeldCommand
    {
        QPointer<QObject> pContext;
        std::function<void()> command;
    };
    std::deque<HeldCommand> m_commands;  // commands that arrived during a wait, oldest first
    std::uint64_t m_nNextId = 1;
    std::uint64_t m_nReadinessCount = 0;
    ActiveWait *m_pWait = nullptr;
    int m_nTickTimer = 0;
    int m_nBatchDepth = 0;  // readiness callbacks and dispatches running
    bool m_bDispatching = false;
    bool m_bDispatchScheduled = false;
    bool m_bCommandsScheduled = false;
    Context m_context;
};
