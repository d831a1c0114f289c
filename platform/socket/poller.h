#pragma once

#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>

// The readiness of the sockets, watched in one epoll set. The set's own descriptor is the only
// one that the event loop polls for them, so a turn of the loop costs what is ready, not what is
// open. A watched descriptor is known by its socket's id, never by its number, which the system
// reuses as soon as a descriptor is closed.
//
// Owned by the socket queue. GUI thread only.
class CPoller
{
public:
    // Called with a socket's id and the epoll events that are ready for it.
    using ReadyFn = std::function<void(std::uint64_t nId, std::uint32_t nEvents)>;

    // onReadable runs from the event loop whenever something in the set is ready.
    explicit CPoller(std::function<void()> onReadable);
    ~CPoller();

    CPoller(const CPoller &) = delete;
    CPoller &operator=(const CPoller &) = delete;

    // Makes the set the first time it is needed (the event loop must exist by then). Returns 0,
    // or the platform's error code when the system cannot make one; a later call tries again.
    int Open();

    // Watches hSocket, the descriptor of socket nId, for nEvents (epoll events) instead of
    // nWatched, what it was watched for until now (0: not in the set). nEvents 0 takes it out of
    // the set; closing the descriptor does too. Returns 0, or the platform's error code with the
    // watch left as it was.
    int Watch(std::uint64_t nId, int hSocket, std::uint32_t nWatched, std::uint32_t nEvents);

    // Hands what is ready now to ready(), without waiting; more than one call takes are handed
    // on at the next.
    void Poll(const ReadyFn &ready);

    // Makes Watch fail with fault(hSocket, nEvents) where that is not 0 (an errno value), before
    // asking the system: tests reach the failures the system gives only when it runs out of
    // memory. nullptr restores the real behaviour.
    using WatchFault = int (*)(int hSocket, std::uint32_t nEvents);
    static void SetWatchFaultForTesting(WatchFault fault);

private:
    std::function<void()> m_onReadable;
    int m_hEpoll = -1;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};
