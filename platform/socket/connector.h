#pragma once

#include "platform/socket/sock_addr.h"
#include "platform/socket/socket_api.h"
#include "platform/socket/testable.h"
#include "platform/socket/timer_queue.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class CAsyncSocket;

// The connect of one CAsyncSocket: the name lookup, the attempts to each address (RFC 8305's
// staggered start, the first that connects wins), the time-out that bounds them all, and the
// self-connect check. A small state per address and one stagger timer, as a happy-eyeballs
// connector keeps.
//
// Nothing here waits: each step starts and returns, and the next one comes from the socket queue
// (an attempt's readiness, the stagger or the time-out, the lookup's answer). The outcome goes
// to the socket (CAsyncSocket::ConnectEnded), which posts it as its connect notification.
//
// Made by the socket at its first connect (a socket that never connects has none), owned by it,
// and points at it: the first attempt goes out on the socket's handle, and a later one that wins
// hands the socket its own descriptor. Lives on the GUI thread.
class CConnector
{
public:
    explicit CConnector(CAsyncSocket &socket);
    ~CConnector();

    CConnector(const CConnector &) = delete;
    CConnector &operator=(const CConnector &) = delete;

    // Starts the connect to strHost and nPort; the socket has a handle and is connecting. IPv4
    // or IPv6 text (with or without brackets) is used as it is; any other text is a host name,
    // looked up first (HostLookup). Every address of the socket's reach is tried: of its family,
    // in the resolver's order, or of both families, IPv6 and IPv4 taking turns, for a socket of
    // both. The attempts start kAttemptStaggerMs apart (at once after one fails), each on a
    // descriptor of its own, and the first that connects wins: the socket takes its descriptor,
    // and the others are given up (RFC 8305). The outcome, even one known at once, goes to the
    // socket (its errors: CAsyncSocket::Connect).
    void Start(const QString &strHost, std::uint16_t nPort);
    // The socket's own handle carries an attempt under way: the socket watches it for writing
    // and hands its readiness on (AttemptReady(0, ...)).
    bool HandleAttemptUnderWay() const { return m_bHandleAttempt; }
    // Readiness (epoll events) of attempt nAttempt's descriptor; 0 is the socket's handle.
    void AttemptReady(std::size_t nAttempt, std::uint32_t nEvents);
    // The socket cannot go on: the connect under way fails with nErrorCode.
    void Fail(int nErrorCode);
    // Ends the lookup, the attempts' own descriptors and the timers, with no outcome: the
    // socket's handle is about to be closed or handed on, and is left to that.
    void Abandon();
    // What the last connect told is no longer true of the socket (it starts anew).
    void Forget();

    // The address and port that the last connect went to (the one that connected, or that
    // failed last), its name looked up; empty when no connect got as far.
    const CSockAddr &Address() const { return m_connect; }
    // The last attempt was refused as a self-connect: nothing listened at the address, and the
    // system connected the socket to its own port (a port in the range that the system hands
    // out for connects). The connection was undone at once.
    bool WasSelfConnect() const { return m_bSelfConnect; }
    // The last connect failed because CAsyncSocket::CheckConnectAddress refused its address (the
    // attempt that failed last, of a name with several).
    bool WasCheckRefused() const { return m_bCheckRefused; }
    // The last connect's name had addresses of the family the socket cannot reach (not tried).
    bool SkippedOtherFamily() const { return m_bSkippedOtherFamily; }

    // How long a connect, its lookup included, may take before it fails.
    static constexpr int kTimeoutMs = 21000;
    // How long an attempt has before the next address is tried beside it.
    static constexpr int kAttemptStaggerMs = 250;
    // The time-out in force: tests prove the time-outs with a short one.
    static inline CTestable<int> s_timeoutMs{kTimeoutMs};
    static int TimeoutMs() { return s_timeoutMs.Get(); }

private:
    struct Attempt
    {
        CSockAddr address;
        SOCKET hSocket = INVALID_SOCKET;  // its descriptor: the socket's handle for the first
        std::uint64_t nId = 0;            // the queue's id for its readiness (not the first's)
        int nError = 0;                   // why it failed
        bool bDone = false;
        bool bSelfConnect = false;   // it failed as it connected to itself
        bool bCheckRefused = false;  // CheckConnectAddress refused it
    };
    enum class Begun
    {
        Connected,
        UnderWay,
        Failed
    };

    // The connector of the socket with this queue id, if the socket is still there.
    static CConnector *Find(std::uint64_t nSocketId);
    // The lookup is under way, or the attempts are, while the socket is connecting.
    bool Resolving() const;
    bool Attempting() const;
    // The connect proper after the name lookup, or the lookup's failure.
    void LookupAnswered(std::uint64_t nLookupSerial, int nError,
                        const std::vector<CSockAddr> &addresses);
    // Orders the addresses the socket can reach and starts trying them.
    void StartAttempts(const std::vector<CSockAddr> &addresses);
    // Starts the next address's attempt, and more at once while they fail; then the stagger.
    void StartNextAttempts();
    Begun BeginAttempt(std::size_t nAttempt);
    // A descriptor for an attempt after the first: of the socket's family, bound as it is.
    SOCKET OpenAttemptSocket() const;
    // Attempt nAttempt failed with nErrorCode: its own descriptor, if it has one, closes.
    Begun FailAttempt(std::size_t nAttempt, int nErrorCode);
    // An attempt under way has ended: 0 (connected), or its error.
    void AttemptEnded(std::size_t nAttempt, int nErrorCode, int nLateError);
    // Attempt nAttempt has connected (to peer, where it is known): the socket takes its
    // descriptor.
    void WinAttempt(std::size_t nAttempt, int nLateError, const CSockAddr &peer);
    // Closes every attempt's own descriptor, and stops the stagger. bKeepHandle: the socket's
    // handle stays, and a connect under way on it is undone so that it may connect again; else
    // the handle is about to be closed, and is left to that.
    void EndAttempts(bool bKeepHandle);
    // A connect of hSocket to m_connect that ended with it connected to itself (its own address
    // and port).
    bool IsSelfConnect(SOCKET hSocket, const CSockAddr &knownPeer) const;
    // Bounds the lookup or the attempts under way by the time-out.
    void StartTimer();
    void TimedOut();
    // Ends the connect and tells the socket: nErrorCode 0 (connected, with nLateError taken
    // from the reading of the outcome), or the error.
    void Finish(int nErrorCode, int nLateError = 0);

    CAsyncSocket &m_socket;
    TimerId m_nTimer = 0;               // the time-out, while one runs
    int m_nLookupId = 0;                // the name lookup under way, while resolving
    std::uint64_t m_nLookupSerial = 0;  // names the latest lookup: a stale answer is ignored
    bool m_bResolving = false;          // the lookup is under way
    std::uint16_t m_nPort = 0;          // for the attempts after the lookup
    CSockAddr m_connect;
    std::vector<Attempt> m_attempts;  // the connect's addresses, while it is under way
    std::size_t m_nNextAttempt = 0;   // the first not started
    std::size_t m_nLastFailed = 0;    // the attempt that failed last, while under way
    bool m_bHandleAttempt = false;    // the first attempt, on the handle, is under way
    TimerId m_nStaggerTimer = 0;      // the next attempt's start, while one is due
    // What the last connect's attempt that failed last was: the facts of an attempt stay with it
    // until the connect ends.
    bool m_bSelfConnect = false;
    bool m_bCheckRefused = false;
    bool m_bSkippedOtherFamily = false;
};
