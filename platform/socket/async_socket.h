#pragma once

#include "platform/socket/connector.h"  // and the address type, the socket vocabulary, QString

#include <memory>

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
// Owns its descriptor (the destructor closes it) and, from its first connect, its CConnector.
// Lives on the GUI thread: its calls assert so (CSocketQueue::AssertInLoopThread).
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
    // or memory, only after a pause (100 ms), so that a listener that cannot accept does not spin.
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
    // Starts connecting to strHostAddress and the low 16 bits of nHostPort, through the
    // socket's CConnector (CConnector::Start: the name lookup, and the attempts to every address
    // of the socket's reach, staggered, the first that connects winning). Returns true when the
    // connect has started: its outcome, even one known at once, comes by OnConnect (0, or the
    // error of the attempt that failed last: WSAECONNREFUSED, also for a self-connect,
    // WSAETIMEDOUT when nothing connected within CConnector::kTimeoutMs of the call,
    // WSAHOST_NOT_FOUND when the name has no address, WSAEAFNOSUPPORT when none of its
    // addresses is of the socket's family, WSATRY_AGAIN when its lookup did not answer within
    // the time-out). Returns false with the error, and no notification follows, when no attempt
    // could start: no handle (WSAENOTSOCK), connected already (WSAEISCONN), an attempt under way
    // (WSAEALREADY). A socket whose attempt failed may connect again.
    bool Connect(const QString &strHostAddress, std::uint32_t nHostPort);
    // True from Connect until its OnConnect is posted.
    bool IsConnecting() const { return m_state == State::Connecting; }
    bool IsConnected() const { return m_state == State::Connected; }
    // What the last connect told, as its CConnector keeps it (see there); false, or no name,
    // before a connect and once the socket is made anew. The name is the address and port (host
    // order) that it went to.
    bool ConnectWasSelfConnect() const { return m_pConnector && m_pConnector->WasSelfConnect(); }
    bool ConnectCheckRefused() const { return m_pConnector && m_pConnector->WasCheckRefused(); }
    bool SkippedOtherFamily() const { return m_pConnector && m_pConnector->SkippedOtherFamily(); }
    bool GetConnectName(QString &rAddress, std::uint32_t &rPort) const;
    // AF_INET, or AF_INET6 (BothFamilies: open to IPv4 too); AF_UNSPEC without a handle.
    int GetFamily() const { return m_hSocket == INVALID_SOCKET ? AF_UNSPEC : m_nFamily; }
    bool BothFamilies() const { return m_bBothFamilies; }

    // setsockopt() on the handle; false with the error on failure.
    bool SetSockOpt(int nOptionName, const void *pValue, int nOptionLen, int nLevel = SOL_SOCKET);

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
    virtual int Receive(void *pBuffer, int nBufLen, int nFlags = 0);
    virtual int Send(const void *pBuffer, int nBufLen, int nFlags = 0);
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
    // The last read or write moved more than 16 KiB: the socket is a bulk stream until one does
    // not, and the queue serves other sockets first (see CSocketQueue).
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
    friend class CConnector;
    enum class State
    {
        Closed,
        Unconnected,
        Connecting,  // the name lookup or the attempts (CConnector)
        Connected,
        Listening
    };

    struct Readiness;  // the steps from readiness to notifications, defined beside them
    bool SetHandle(SOCKET hSocket, State state);
    void UpdateNotifiers();
    int ApplyNotifiers();
    void Serve(std::uint32_t nEvents, long lNextTurn);
    void PostClose(int nErrorCode, bool bAllRead = true);
    void ConnectEnded(int nErrorCode, int nLateError);
    void Fail(int nErrorCode);
    void PauseAccepting();
    void DispatchNotification(long lEvent, int nErrorCode);
    void Post(long lEvent, int nErrorCode);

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
    std::uint32_t m_nBytesBeforeEnd = 0;  // bytes still to read before the peer's end, when known
    bool m_bPeerEndKnown = false;  // the peer's end is in: a read that leaves nothing is the last
    bool m_bAllRead = false;       // the peer's end is in and every byte before it was read
    bool m_bBulk = false;          // the last read or write was a bulk stream's
    TimerId m_nAcceptTimer = 0;    // the pause after accept ran out of descriptors
    int m_nFamily = AF_UNSPEC;     // of the handle
    bool m_bBothFamilies = false;  // an IPv6 handle open to IPv4 too
    CSockAddr m_bound;             // what Create bound; empty: not bound
    CSockAddr m_peer;
    std::unique_ptr<CConnector> m_pConnector;  // made by the first connect
};
