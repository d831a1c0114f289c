/*
 * Keeps every socket in one epoll set, so the Qt event loop watches only the set's own descriptor.
 * Open makes the set and a read notifier on it that calls the owner's callback; after that, Watch
 * adds, changes or removes a socket's entry keyed by its id, and Poll hands on what is ready
 * without blocking. Watch assumes Open has succeeded. The test fault hook is shared by the whole
 * process and is consulted before epoll_ctl.
 */
#include "platform/socket/poller.h"

#include "platform/socket/socket_api.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace {
CPoller::WatchFault g_pWatchFault = nullptr;
}  // namespace

void CPoller::SetWatchFaultForTesting(WatchFault fault)
{
    g_pWatchFault = fault;
}

CPoller::CPoller(std::function<void()> onReadable) : m_onReadable(std::move(onReadable)) {}

CPoller::~CPoller()
{
    // The notifier goes before the set's descriptor is closed, so it never watches a closed number
    // that the system may already have handed out again.
    m_pNotifier.reset();
    if (m_hEpoll >= 0)
        ::close(m_hEpoll);
}

int CPoller::Open()
{
    // Once the set exists, Open does nothing. After a failure m_hEpoll stays negative, so the next
    // call tries again.
    if (m_hEpoll >= 0)
        return 0;
    m_hEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_hEpoll < 0)
        return SocketErrorFromErrno(errno);
    m_pNotifier = std::make_unique<QSocketNotifier>(m_hEpoll, QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, m_pNotifier.get(),
                     [this] { m_onReadable(); });
    return 0;
}

int CPoller::Watch(std::uint64_t nId, int hSocket, std::uint32_t nWatched, std::uint32_t nEvents)
{
    Q_ASSERT(m_hEpoll >= 0);
    if (nEvents == nWatched)
        return 0;
    // The fault is injected only for adds and changes, never for a removal (nEvents 0), so taking
    // a socket out of the set cannot be made to fail.
    if (g_pWatchFault != nullptr && nEvents != 0) {
        if (const int nErrno = g_pWatchFault(hSocket, nEvents))
            return SocketErrorFromErrno(nErrno);
    }
    // Hang-up and error are reported even for a descriptor watched for nothing, so one that is
    // watched for nothing leaves the set.
    epoll_event event = {};
    event.events = nEvents;
    event.data.u64 = nId;
    // For example, nWatched 0 to EPOLLIN is an ADD, EPOLLIN to EPOLLIN|EPOLLOUT is a MOD, and
    // anything to 0 is a DEL. Equal values, 0 to 0 included, returned above without a system call.
    const int nOperation = nEvents == 0    ? EPOLL_CTL_DEL
                           : nWatched == 0 ? EPOLL_CTL_ADD
                                           : EPOLL_CTL_MOD;
    if (::epoll_ctl(m_hEpoll, nOperation, hSocket, &event) != 0)
        return SocketErrorFromErrno(errno);
    return 0;
}

void CPoller::Poll(const ReadyFn &ready)
{
    epoll_event events[128];
    int nReady;
    do {
        // A timeout of 0 never blocks, and only EINTR is retried. On any other error nReady is
        // negative, so nothing is handed on.
        nReady = ::epoll_wait(m_hEpoll, events, 128, 0);
    } while (nReady < 0 && errno == EINTR);
    for (int i = 0; i < nReady; ++i)
        ready(events[i].data.u64, events[i].events);
}
