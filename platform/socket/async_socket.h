#pragma once

#include "platform/socket/sock_addr.h"
#include "platform/socket/socket_api.h"
#include "platform/socket/timer_queue.h"

#include <QString>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

// A non-blocking IPv4 or IPv6 socket whose readiness arrives as notifications (OnReceive, OnSend,
// OnOutOfBandData, OnAccept, OnConnect, OnClose) through the one CSocketQueue. None of its calls
// waits: a connect starts and returns, and its outcome is a notification like any other.
//
// Each notification is re-armed as the asynchronous socket model prescribes, so that a socket
// nobody services does not flood the loop: read after a read call, accept after an accept call,
// write after a write that would block, urgent data after an urgent read, connect and close once.
//
// The close notification tells the peer's end (0) or the connection's failure (the error: a
// reset, or a write that failed with one). While reads are asked for, it comes once every byte
// that arrived before the peer's end or reset has been read. While they are not (reading paused),
// it comes at once, and those bytes still wait and can be read (IsAllRead tells when the last one
// has been). A connection that fails after its close was told reports it with a write
// notification that carries the error: writes can only fail from then on.
//
// Urgent bytes are not part of the stream: a read skips them, and the stream's end is never
// taken to be where a read stopped at an urgent mark.
//
// Owns its descriptor; the destructor closes it. Lives on the GUI thread.
class CAsyncSocket
{
public:
    CAsyncSocket();
    virtual ~CAsyncSocket();

    CAsyncSocket(const CAsyncSocket &) = delete;
    CAsyncSocket &operator=(const CAsyncSocket &) = delete;

    // Makes a socket, asks for the notifications in lEvent and binds it to strSocketAddress and
    // the low 16 bits of nSocketPort. The address is IPv4 or IPv6 text (CSockAddr::Parse: no
    // name is looked up), and the socket is of its family; any other text fails with WSAEINVAL.
    // The empty text is every address of both families: an IPv6 socket open to IPv4 too, bound
    // to :: and the port, or not bound at all for port 0 (each connect then goes out from the
    // address the system chooses). A fixed port may be bound while connections of an earlier
    // socket on it linger (TIME_WAIT); one that another socket listens on fails with
    // WSAEADDRINUSE. Returns false and leaves no handle on any failure.
    bool Create(std::uint32_t nSocketPort, int nSocketType, long lEvent,
                const QString &strSocketAddress);

    // Starts accepting connections on the bound socket, with a queue of nConnectionBacklog;
    // each arriving connection is reported by OnAccept from then on. False with the error, the
    // socket as it was.
    bool Listen(int nConnectionBacklog = 5);

    // Asks for the notifications in lEvent from now on; those left out are no longer reported.
    // Read, accept and urgent data are armed again, so a notification asked for anew comes
    // once its condition holds (bytes that waited meanwhile included).
    bool AsyncSelect(long lEvent = FD_ALL_EVENTS);

    // Accepts one waiting connection into rConnectedSocket, which must have no handle; the new
    // handle gets this socket's notification mask and reports once that it can write. Re-arms
    // the accept notification; when the process or the system is out of descriptors (WSAEMFILE)
    // or memory, only after kAcceptRetryMs, so that a listener that cannot accept does not spin.
    // A connection that AdmitConnection turns away is closed at once with a reset, and Accept
    // fails with WSAECONNREFUSED (the next one may be accepted at once).
    virtual bool Accept(CAsyncSocket &rConnectedSocket);

    // Closes the handle if there is one: unread bytes are read and dropped first, so the peer
    // still gets everything this side has sent, then an orderly close. Drops every queued
    // notification and ends a connect or name lookup under way. Does nothing without a handle.
    virtual void Close();

    // Shuts down this end's sending side (SHUT_WR) after what it has written: the peer reads the
    // end of the stream, and may still send. False with the error.
    bool ShutDown(int nHow = SHUT_WR);

    // Starts connecting to strHostAddress and the low 16 bits of nHostPort. IPv4 or IPv6 text
    // (with or without brackets) is used as it is; any other text is a host name, looked up
    // first (HostLookup). Every address of the socket's reach is tried: of its family, in the
    // resolver's order, or of both families, IPv6 and IPv4 taking turns, for a socket of both.
    // The attempts start kAttemptStaggerMs apart (at once after one fails), each on a descriptor
    // of its own, and the first that connects wins: the socket takes its descriptor, and the
    // others are given up (RFC 8305). Returns true when the connect has started: its outcome,
    // even one known at once, comes by OnConnect (0, or the error of the attempt that failed last:
    // WSAECONNREFUSED, also when the connection met itself (ConnectMetItself), WSAETIMEDOUT when
    // nothing connected within kConnectTimeoutMs of the call, WSAHOST_NOT_FOUND when the name
    // has no address, WSAEAFNOSUPPORT when none of its addresses is of the socket's family,
    // WSATRY_AGAIN when its lookup did not answer within kConnectTimeoutMs). Returns false with
    // the error, and no notification follows, when no attempt could start: no handle
    // (WSAENOTSOCK), connected already (WSAEISCONN), an attempt under way (WSAEALREADY). A
    // socket whose attempt failed may connect again.
    bool Connect(const QString &strHostAddress, std::uint32_t nHostPort);
    // True from Connect until its OnConnect is posted.
    bool IsConnecting() const
    {
        return m_state == State::Resolving || m_state == State::Connecting;
    }
    bool IsConnected() const { return m_state == State::Connected; }
    // The last attempt was refused because the connection met itself: nothing listened at the
    // address, and the system connected the socket to its own port (a port in the range that the
    // system hands out for connects). The connection was undone at once.
    bool ConnectMetItself() const { return m_bMetItself; }
    // The last connect failed because CheckConnectAddress refused its address (the attempt
    // that failed last, of a name with several).
    bool ConnectCheckRefused() const { return m_bCheckRefused; }
    // The address and port (host order) that the last connect went to (the one that connected,
    // or that failed last), its name looked up; false when no connect got as far.
    bool GetConnectName(QString &rAddress, std::uint32_t &rPort) const;
    // AF_INET, or AF_INET6 (BothFamilies: open to IPv4 too); AF_UNSPEC without a handle.
    int GetFamily() const { return m_hSocket == INVALID_SOCKET ? AF_UNSPEC : m_nFamily; }
    // The last connect's name had addresses of the family the socket cannot reach (not tried).
    bool SkippedOtherFamily() const { return m_bSkippedOtherFamily; }
    bool BothFamilies() const { return m_bBothFamilies; }

    // setsockopt() on the handle; false with the error on failure.
    bool SetSockOpt(int nOptionName, const void *lpOptionValue, int nOptionLen,
                    int nLevel = SOL_SOCKET);

    // Address text (CSockAddr::AddressText) and port (host order) of the peer, or of this end.
    // On failure both outputs stay as they were.
    virtual bool GetPeerName(QString &rPeerAddress, std::uint32_t &rPeerPort);
    bool GetSockName(QString &rSocketAddress, std::uint32_t &rSocketPort);
    // The same, as addresses.
    bool GetPeerAddress(CSockAddr &rAddress);
    bool GetSockAddress(CSockAddr &rAddress);

    // One read or write; SOCKET_ERROR with WSAEWOULDBLOCK when it would block. A read that
    // fails otherwise reports the close with its error; a write that fails so makes the close,
    // when it is told, carry its error.
    virtual int Receive(void *lpBuf, int nBufLen, int nFlags = 0);
    virtual int Send(const void *lpBuf, int nBufLen, int nFlags = 0);
    // Asks for the read notification again at the loop's next turn (CSocketQueue), though no new
    // byte may arrive: for a handler that leaves bytes unread to bound what one turn moves. It
    // comes also after the close was told, while bytes before it wait unread; none comes for a
    // socket closed meanwhile. While the read notification is armed (a read was made since the
    // last), the system's report of the bytes that wait is that notification.
    void ReceiveNextTurn();
    // Asks for the write notification at the loop's next turn, though no write would block: for
    // a handler that leaves bytes unwritten to bound what one turn moves.
    void SendNextTurn();
    // The peer has ended (or reset) and every byte it sent before has been read: a read now finds
    // nothing more.
    bool IsAllRead() const { return m_bAllRead; }
    // rCount: the bytes written here that the peer has not acknowledged yet. False with the
    // error.
    bool GetUnacknowledgedCount(std::uint32_t &rCount);

    // The descriptor, INVALID_SOCKET without one.
    SOCKET GetSocketHandle() const { return m_hSocket; }

    static int GetLastError() { return WSAGetLastError(); }

    static constexpr int kConnectTimeoutMs = 21000;
    // Replaces kConnectTimeoutMs (tests prove the time-outs with a short one); 0 restores it.
    static void SetConnectTimeoutForTesting(int nMs);
    static int ConnectTimeoutMs() { return s_nConnectTimeoutMs; }
    // How long a listener waits before it accepts again when descriptors ran out.
    static constexpr int kAcceptRetryMs = 100;
    // How long a connect's attempt has before the next address is tried beside it.
    static constexpr int kAttemptStaggerMs = 250;
    // A read or write larger than this marks the socket as a bulk stream until one is not: the
    // queue serves other sockets first (see CSocketQueue).
    static constexpr int kBulkBytes = 16 << 10;
    bool IsBulk() const { return m_bBulk; }

protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

    // Asked before an attempt to a looked-up address (its port set): 0 to try it, or an error
    // code that the attempt fails with instead.
    virtual int CheckConnectAddress(const CSockAddr &address);
    // Asked of a listening socket for each connection Accept takes, with the peer's address,
    // before anything is made for it: false turns it away.
    virtual bool AdmitConnection(const CSockAddr &peer);

    // Inside the read notification's handler, before anything is read: true with the bytes
    // that one Receive delivers now, when the notification had them counted (at the peer's end,
    // and behind an urgent mark); false when it did not, and a read takes what is there.
    bool CountedReadable(std::uint32_t &rCount);

private:
    friend class CSocketQueue;

    enum class State
    {
        Closed,
        Unconnected,
        Resolving,
        Connecting,
        Connected,
        Listening
    };

    struct Attempt
    {
        CSockAddr address;
        SOCKET hSocket = INVALID_SOCKET;  // its descriptor: the socket's handle for the first
        std::uint64_t nId = 0;            // the queue's id for its readiness (not the first's)
        int nError = 0;                   // why it failed
        bool bDone = false;
        bool bMetItself = false;     // it failed as it met itself (ConnectMetItself)
        bool bCheckRefused = false;  // CheckConnectAddress refused it
    };
    enum class Begun
    {
        Connected,
        UnderWay,
        Failed
    };

    bool OpenHandle(int nFamily, int nSocketType, long lEvent);
    bool SetHandle(SOCKET hSocket, State state);
    void ReleaseHandle();
    // Asks for the watch to match the socket's state (applied by the queue, batched).
    void UpdateNotifiers();
    // Makes the watch match the socket's state now. Returns 0 or the error code.
    int ApplyNotifiers();
    // The readiness (epoll events) that the socket wants reported in its state.
    std::uint32_t WantedEvents() const;
    // Readiness reported for the socket (epoll events): turned into notifications.
    void Ready(std::uint32_t nEvents);
    // The turn this socket asked for has come: lEvent's notification is posted.
    void NextTurnReady(long lEvent);
    void ReadReady(std::uint32_t nEvents);
    // Reports waiting bytes with the read notification, nWaiting of them if they were counted.
    void PostRead(std::uint32_t nWaiting);
    // Reports the peer's end (or an error) with the close notification, once. bAllRead: no byte
    // before the end waits unread.
    void PostClose(int nErrorCode, bool bAllRead = true);
    // The peer's end or a failure, heard while reads are not asked for.
    void EndReady(std::uint32_t nEvents);
    // The read just made stopped at an urgent mark: the stream goes on behind the urgent byte.
    bool AtUrgentMark() const;
    // A connect of hSocket to m_connect that ended with it connected to itself (its own address
    // and port).
    bool MetItself(SOCKET hSocket, const CSockAddr &knownPeer);
    void WriteReady();
    void ExceptionReady();
    // The connect proper after the name lookup, or the lookup's failure.
    void LookupAnswered(std::uint64_t nLookupSerial, int nError,
                        const std::vector<CSockAddr> &addresses);
    // Orders the addresses this socket can reach and starts trying them.
    void StartAttempts(const std::vector<CSockAddr> &addresses);
    // Starts the next address's attempt, and more at once while they fail; then the stagger.
    void StartNextAttempts();
    Begun BeginAttempt(std::size_t nAttempt);
    // A descriptor for an attempt after the first: of the socket's family, bound as it is.
    SOCKET OpenAttemptSocket();
    // Attempt nAttempt failed with nErrorCode: its own descriptor, if it has one, closes.
    Begun FailAttempt(std::size_t nAttempt, int nErrorCode);
    // Readiness of an attempt's own descriptor.
    void AttemptReady(std::size_t nAttempt, std::uint32_t nEvents);
    // An attempt under way has ended: 0 (connected), or its error.
    void AttemptEnded(std::size_t nAttempt, int nErrorCode, int nLateError);
    // Attempt nAttempt has connected (to peer, where it is known): the socket takes its
    // descriptor.
    void WinAttempt(std::size_t nAttempt, int nLateError, const CSockAddr &peer);
    // Closes every attempt's own descriptor, and stops the stagger. bKeepHandle: the socket's
    // handle stays, and a connect under way on it is undone so that it may connect again; else
    // the handle is about to be closed, and is left to that.
    void EndAttempts(bool bKeepHandle);
    // Bounds the lookup or connect under way by the connect time-out.
    void StartConnectTimer();
    void ConnectTimedOut();
    // Ends the attempt: state, watch, and the connect notification (nErrorCode 0: connected).
    void FinishConnect(int nErrorCode);
    // The socket cannot go on (its watch could not be set, or its handler ran out of memory):
    // a connect under way fails, a connection reports its close with the error, a listener
    // pauses as after running out of descriptors.
    void Fail(int nErrorCode);
    void PauseAccepting();
    void DispatchNotification(long lEvent, int nErrorCode);
    void Post(long lEvent, int nErrorCode);
    void StopTimers();

    static int s_nConnectTimeoutMs;

    SOCKET m_hSocket = INVALID_SOCKET;
    std::uint64_t m_nId = 0;  // generation id in the notification queue; 0 without a handle
    long m_lEvent = 0;
    State m_state = State::Closed;
    bool m_bReadArmed = true;       // read or accept may be reported
    bool m_bWriteArmed = false;     // write may be reported
    bool m_bOobArmed = true;        // urgent data may be reported
    bool m_bCloseSent = false;      // close was reported; never again
    bool m_bFailed = false;         // Fail() ran: nothing more is watched
    int m_nLateError = 0;           // a reset taken while nothing was asked for, once told
    bool m_bReadSincePost = false;  // a read call came after the last read notification
    std::uint32_t m_nWaiting = 0;   // bytes counted by the last read notification, 0: not counted
    bool m_bCountKnown = false;     // m_nWaiting answers CountedReadable (nothing read since)
    std::uint32_t m_nUntilEnd = 0;  // bytes still to read before the peer's end, when it is in
    bool m_bEndIn = false;          // the peer's end is in: a read that leaves nothing is the last
    bool m_bAllRead = false;        // the peer's end is in and every byte before it was read
    bool m_bBulk = false;           // the last read or write moved more than kBulkBytes
    TimerId m_nConnectTimer = 0;    // the connect's (or its lookup's) time-out, while one runs
    TimerId m_nAcceptTimer = 0;     // the pause after accept ran out of descriptors
    int m_nLookupId = 0;            // the name lookup under way, while resolving
    std::uint64_t m_nLookupSerial = 0;  // names the latest lookup: a stale answer is ignored
    std::uint16_t m_nConnectPort = 0;   // for the connect after the lookup
    // What the last connect's failed attempt (the one that failed last) was: the facts of an
    // attempt stay with it until the connect ends.
    bool m_bMetItself = false;           // the last connect met itself and was undone
    bool m_bCheckRefused = false;        // CheckConnectAddress refused the last connect
    std::size_t m_nLastFailed = 0;       // the attempt that failed last, while under way
    bool m_bSkippedOtherFamily = false;  // the last connect's name had addresses out of reach
    int m_nFamily = AF_UNSPEC;           // of the handle
    bool m_bBothFamilies = false;        // an IPv6 handle open to IPv4 too
    CSockAddr m_bound;                   // what Create bound; empty: not bound
    CSockAddr m_connect;
    std::vector<Attempt> m_attempts;  // the connect's addresses, while it is under way
    std::size_t m_nNextAttempt = 0;   // the first not started
    bool m_bHandleAttempt = false;    // the first attempt, on the handle, is under way
    TimerId m_nStaggerTimer = 0;      // the next attempt's start, while one is due
    CSockAddr m_peer;
};
