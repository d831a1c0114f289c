#pragma once

#include "platform/socket/poller.h"
#include "platform/socket/timer_queue.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CAsyncSocket;

// The one FIFO queue through which every socket notification reaches its handler, and the
// loop turn around it.
//
// Three sources feed it, all on the GUI thread: readiness from the poller's epoll set, the
// timers of the timer queue, and answers of name lookups. Each runs as a batch: it only posts
// notifications, keyed by the socket's generation id (never its descriptor, which the system
// reuses); at the batch's end they are dispatched one at a time, in arrival order, each handler
// running to completion before the next starts. Nothing in the program waits, so a handler never
// runs inside another one, and a window command always acts at once.
//
// Notifications of a socket that is closed or deleted are dropped, also those already queued.
// The queue never touches a socket once its handler has returned. Objects that end inside a
// handler, a timer or a window command are handed to DeleteLater: they are deleted at the end of
// the batch, or at the loop's next pass, when no function of theirs is on the stack.
//
// Readiness runs in turns, each a batch: a turn serves each socket that is ready once, and no
// more, the sockets the epoll set reports and those that asked for it (PostNextTurn), each
// handed its readiness and its notifications dispatched before the next socket is served. A
// handler bounds what it moves in one turn (a bulk stream moves one slice) and leaves the rest
// for a later turn: the set reports again what still waits, and a socket that the system would
// not report asks for the next turn. A socket that becomes ready during a turn joins it: after
// each socket whose last read or write was large, the set is looked at again, and what it
// reports anew is served in the same turn, behind the sockets already waiting, oldest-ready
// first; a socket served already waits for the next turn. Among the waiting, those that carry
// small messages go before the bulk streams, so a round trip beside streams waits for the block
// being moved when it became ready, not for the blocks of the others.
//
// Turns follow one another without the event loop in between while streams move or sockets
// ask for the next turn, for kPassMs at most: then the event loop runs (the window, the timers),
// and the turns go on after it. While small messages move (Conversing), streams take smaller
// slices, so what a reply waits for stays short.
//
// Changes of which readiness a socket listens for are collected while a batch runs and applied
// once at its end: a read that disarms and re-arms the read watch within one batch costs
// nothing, and a socket that comes and goes within one never enters the set.
//
// Lives on the GUI thread, the thread that made it; there is exactly one. Its calls, and those of
// the sockets, assert that they come from that thread (AssertInLoopThread).
class CSocketQueue
{
public:
    static CSocketQueue &Instance();

    // Asserts that the caller runs on the thread that made the queue, the one every socket lives
    // on: checked where Q_ASSERT is (the test build), nothing in a release build.
    static void AssertInLoopThread() { Q_ASSERT(Instance().InLoopThread()); }
    bool InLoopThread() const { return std::this_thread::get_id() == m_loopThread; }

    CSocketQueue(const CSocketQueue &) = delete;
    CSocketQueue &operator=(const CSocketQueue &) = delete;

    // Gives the socket a new generation id and makes it reachable by it. Returns 0, with the
    // error set, when the readiness set cannot be made.
    std::uint64_t Register(CAsyncSocket *pSocket);
    // An id for the readiness of one more descriptor of pSocket's, the one of its connect's
    // attempt nAttempt: what is ready there goes to the socket's CConnector (AttemptReady).
    // Nothing is posted under it.
    std::uint64_t RegisterAttempt(CAsyncSocket *pSocket, std::size_t nAttempt);
    // Makes the id unreachable: its queued notifications are dropped and its pending watch
    // change is forgotten. Its descriptor must be closed right after, which ends its watch.
    void Unregister(std::uint64_t nId);
    // The socket with this id has a new descriptor: its old one is closed right after (which
    // ends that one's watch), and the next watch starts anew.
    void HandleReplaced(std::uint64_t nId);
    CAsyncSocket *Lookup(std::uint64_t nId) const;

    // Queues a notification for the socket with the given id.
    void Post(std::uint64_t nId, long lEvent, int nErrorCode);
    // Serves the socket with this id again at the next turn, with the notification lEvent
    // (FD_READ or FD_WRITE), though the system reports nothing new for it: for a handler that
    // left work for later to bound its turn. The next turn comes even if nothing else is ready;
    // nothing comes for a socket closed meanwhile.
    void PostNextTurn(std::uint64_t nId, long lEvent);

    // Asks for the socket's watch to be brought up to date: at the end of the running batch, or
    // at once when none runs.
    void NotifiersChanged(std::uint64_t nId);
    // Watches hSocket, the descriptor of the socket with this id, for nEvents (epoll events; 0
    // stops the watch). Returns 0, or the error code with the watch as it was.
    int Watch(std::uint64_t nId, int hSocket, std::uint32_t nEvents);

    // Runs callback once after nMs milliseconds, as a batch, unless stopped. Returns the timer's
    // id (never 0).
    TimerId StartTimer(int nMs, std::function<void()> callback);
    // Stops a timer; nothing for 0 or for one that has fired or was stopped.
    void StopTimer(TimerId nTimerId);

    // Runs fn as a batch: what it posts is dispatched when it returns, and what it hands to
    // DeleteLater is deleted then. Inside a running batch, fn simply runs.
    void RunBatch(const std::function<void()> &fn);

    // Deletes the socket (and whatever it owns) at the end of the running batch, once no handler
    // is on the stack; when no batch runs (a window command asked), at the event loop's next
    // pass. Its handle should be closed already, so that nothing reaches it meanwhile.
    void DeleteLater(std::unique_ptr<CAsyncSocket> pSocket);

    // The object that receives the queue's own calls from the event loop, and the answers it
    // asks for (name lookups): it lives as long as the queue.
    QObject *Context() { return &m_context; }

    // How many batches have run: a socket that the system keeps reporting without anything to do
    // shows here (tests use it to prove that nothing spins).
    std::uint64_t BatchCount() const { return m_nBatchCount; }
    // How many turns have begun: what a handler moved in the turn under way is told apart by it.
    std::uint64_t TurnCount() const { return m_nTurnCount; }
    // Whether a socket that carries small messages (or a listener, or an end) was served in the
    // last kConversationMs: streams then move less in one turn.
    bool Conversing() const { return m_bConversing; }
    static constexpr int kConversationMs = 20;
    // The longest that turns run one after the other before the event loop runs again.
    static constexpr int kPassMs = 2;
    std::size_t QueuedCount() const { return m_queue.size(); }
    std::size_t RegisteredCount() const { return m_sockets.size(); }

private:
    CSocketQueue();
    void BeginBatch();
    void EndBatch();
    // The poller's set is readable, or a socket asked for the next turn: runs turns, one after
    // the other while streams move, for one pass of the event loop at most.
    void RunTurns();
    // Runs one turn; true when it moved a stream's block or a socket asked for the next turn.
    bool RunTurn(std::chrono::steady_clock::time_point now);
    // Adds what the set reports ready, and not yet in this turn, to the sockets waiting.
    void LookAtSet();
    void Enqueue(std::uint64_t nId, std::uint32_t nEvents, long lNextTurn);
    // Serves the oldest waiting socket (one that carries small messages first) and dispatches
    // what it posted; false when none waits.
    bool ServeNext();
    void ScheduleTurn();
    void ScheduleDispatch();
    // Dispatches the queue, one notification after the other, until it is empty.
    void DispatchQueued();
    // Dispatches the queue and deletes what was handed over, until neither has anything left.
    void Drain();
    void ApplyNotifierChanges();

    struct Notification
    {
        std::uint64_t nId;
        long lEvent;
        int nErrorCode;
    };
    // A socket waiting in the turn: the readiness the set reported, and the notification it asked
    // for when it asked for this turn.
    struct Waiting
    {
        std::uint64_t nId;
        std::uint32_t nEvents;
        long lNextTurn;
    };
    struct Watched
    {
        CAsyncSocket *pSocket;
        std::uint32_t nEvents;              // what the epoll set watches its descriptor for
        std::size_t nAttempt = kNoAttempt;  // an attempt's descriptor rather than the handle
    };
    static constexpr std::size_t kNoAttempt = static_cast<std::size_t>(-1);

    const std::thread::id m_loopThread = std::this_thread::get_id();
    QObject m_context;
    CPoller m_poller;
    CTimerQueue m_timers;
    std::deque<Notification> m_queue;
    std::deque<Waiting> m_waiting;      // this turn's, not served yet: small messages, attempts
    std::deque<Waiting> m_bulkWaiting;  // this turn's bulk streams, not served yet
    // The sockets waiting in this turn (their place in a waiting queue), and those served in it
    // (nullptr).
    std::unordered_map<std::uint64_t, Waiting *> m_inTurn;
    std::vector<std::pair<std::uint64_t, long>> m_nextTurn;  // asked for the next turn
    std::unordered_map<std::uint64_t, Watched> m_sockets;
    std::unordered_set<std::uint64_t> m_changedNotifiers;
    std::vector<std::unique_ptr<CAsyncSocket>> m_deleteLater;
    std::uint64_t m_nNextId = 1;
    std::uint64_t m_nBatchCount = 0;
    std::uint64_t m_nTurnCount = 0;
    int m_nBatchDepth = 0;
    bool m_bDispatchScheduled = false;
    bool m_bTurnScheduled = false;
    bool m_bInTurns = false;  // RunTurns runs
    bool m_bMoved = false;    // the running turn served a socket that moved a large block
    bool m_bConversing = false;
    std::chrono::steady_clock::time_point m_lastConversation;
};
