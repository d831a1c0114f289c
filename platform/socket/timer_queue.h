#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <unordered_map>

// Names a timer of CTimerQueue: a sequence number, never given to another timer, so that an
// owner that keeps one after its timer fired can never stop someone else's. 0 names none.
using TimerId = std::uint64_t;

// One-shot timers for the socket layer and the engine: a connect's or a name lookup's time-out,
// the pause after an accept ran out of descriptors, the bound on a pair that has lost its row.
// Each calls back once, from the event loop, unless it is stopped first; a timer never fires
// early. The socket queue runs every callback the way it runs readiness, so that notifications
// a callback posts are dispatched as it returns.
//
// Owned by the socket queue. GUI thread only.
class CTimerQueue
{
public:
    using Callback = std::function<void()>;
    // runner calls a fired timer's callback (the socket queue brackets it).
    explicit CTimerQueue(std::function<void(const Callback &)> runner);
    ~CTimerQueue();

    CTimerQueue(const CTimerQueue &) = delete;
    CTimerQueue &operator=(const CTimerQueue &) = delete;

    // Calls callback once after nMs milliseconds, unless stopped. Returns the timer's id, which
    // is never 0 and never used again.
    TimerId Start(int nMs, Callback callback);
    // Stops the timer. Nothing for 0, or for a timer that has fired or was stopped.
    void Stop(TimerId nTimerId);

    std::size_t RunningCount() const { return m_timers.size(); }

private:
    struct Timer
    {
        int nQtId;  // Qt's id for it, which Qt gives again once the timer is gone
        Callback callback;
    };
    void Fired(int nQtId);

    class Context : public QObject
    {
    public:
        explicit Context(CTimerQueue &queue) : m_queue(queue) {}

    protected:
        void timerEvent(QTimerEvent *pEvent) override;

    private:
        CTimerQueue &m_queue;
    };

    std::function<void(const Callback &)> m_runner;
    std::unordered_map<TimerId, Timer> m_timers;
    std::unordered_map<int, TimerId> m_byQtId;
    TimerId m_nNextId = 1;
    Context m_context;
};
