#pragma once

#include "platform/socket_api.h"

#include <QString>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// A non-blocking IPv4 socket whose readiness arrives as notifications (OnReceive, OnSend,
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
    // the low 16 bits of nSocketPort. The address must be dotted IPv4 text: no name is looked
    // up, and any other text, the empty text included, fails with WSAEINVAL. A fixed port may
    // be bound while connections of an earlier socket on it linger (TIME_WAIT); one that another
    // socket listens on fails with WSAEADDRINUSE. Returns false and leaves no handle on any
    // failure.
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
    virtual bool Accept(CAsyncSocket &rConnectedSocket);

    // Closes the handle if there is one: unread bytes are read and dropped first, so the peer
    // still gets everything this side has sent, then an orderly close. Drops every queued
    // notification and ends a connect or name lookup under way. Does nothing without a handle.
    virtual void Close();
    // Closes the handle with a reset (SO_LINGER 0), through Close: the peer reads "connection
    // reset", and what it has not acknowledged of this side's bytes is lost. Does nothing
    // without a handle.
    void Abort();

    // Shuts down this end's sending side (SHUT_WR) after what it has written: the peer reads the
    // end of the stream, and may still send. False with the error.
    bool ShutDown(int nHow = SHUT_WR);

    // Starts connecting to strHostAddress and the low 16 bits of nHostPort. Dotted IPv4 text is
    // used as it is; any other text is a host name, looked up first (HostLookup) for its first
    // IPv4 address. Returns true when the attempt has started: its outcome, even one known at
    // once, comes by OnConnect (0, or the error: WSAECONNREFUSED, also when the connection met
    // itself (ConnectMetItself), WSAETIMEDOUT when nothing answered within kConnectTimeoutMs,
    // WSAHOST_NOT_FOUND when the name has no address, WSATRY_AGAIN when its lookup did not
    // answer within kConnectTimeoutMs). Returns false with the error, and no notification
    // follows, when no attempt could start: no handle (WSAENOTSOCK), connected already
    // (WSAEISCONN), an attempt under way (WSAEALREADY). A socket whose attempt failed may
    // connect again.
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
    // The address and port (host order) that the last connect went to, its name looked up;
    // false when no connect got as far.
    bool GetConnectName(QString &rAddress, std::uint32_t &rPort) const;

    // setsockopt() on the handle; false with the error on failure.
    bool SetSockOpt(int nOptionName, const void *lpOptionValue, int nOptionLen,
                    int nLevel = SOL_SOCKET);

    // Dotted address and port (host order) of the peer, or of this end. On failure both
    // outputs stay as they were.
    virtual bool GetPeerName(QString &rPeerAddress, std::uint32_t &rPeerPort);
    bool GetSockName(QString &rSocketAddress, std::uint32_t &rSocketPort);

    // One read or write; SOCKET_ERROR with WSAEWOULDBLOCK when it would block. A read that
    // fails otherwise reports the close with its error; a write that fails so makes the close,
    // when it is told, carry its error.
    virtual int Receive(void *lpBuf, int nBufLen, int nFlags = 0);
    virtual int Send(const void *lpBuf, int nBufLen, int nFlags = 0);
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
    // A read or write larger than this marks the socket as a bulk stream until one is not: the
    // queue serves other sockets first (see CSocketQueue).
    static constexpr int kBulkBytes = 64 << 10;
    bool IsBulk() const { return m_bBulk; }

protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

    // Starts the connect proper to a looked-up address. Returns true when connected at once;
    // otherwise false with the error, WSAEWOULDBLOCK while the attempt goes on. An override may
    // refuse an address by failing with an error of its own before calling this one.
    virtual bool ConnectHelper(const sockaddr_in &address);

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

    bool OpenHandle(int nSocketType, long lEvent);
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
    // A connect that ended with the socket connected to itself (its own address and port).
    bool MetItself();
    void WriteReady();
    void ExceptionReady();
    // The connect proper after the name lookup, or the lookup's failure.
    void LookupAnswered(std::uint64_t nLookupSerial, int nError, const in_addr &address);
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
    int m_nConnectTimer = 0;        // the connect's (or its lookup's) time-out, while one runs
    int m_nAcceptTimer = 0;         // the pause after accept ran out of descriptors
    int m_nLookupId = 0;            // the name lookup under way, while resolving
    std::uint64_t m_nLookupSerial = 0;  // names the latest lookup: a stale answer is ignored
    std::uint16_t m_nConnectPort = 0;   // network order, for the connect after the lookup
    bool m_bConnectKnown = false;       // m_connect holds the last connect's address
    bool m_bMetItself = false;          // the last connect met itself and was undone
    std::uint16_t m_nBoundPort = 0;     // network order: the fixed port Create bound, 0: none
    in_addr m_boundAddress = {};        // the address Create bound, INADDR_ANY: none
    sockaddr_in m_connect = {};
    bool m_bPeerKnown = false;  // m_peer holds the peer's name, read when the handle came
    sockaddr_in m_peer = {};
};
