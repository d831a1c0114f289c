#pragma once

#include "net/pair_facts.h"
#include "net/target_socket.h"
#include "platform/socket/testable.h"

#include <QString>
#include <QTime>
#include <cstdint>

class CListenSocket;

// The accepted client connection of one forwarded pair, holding the outgoing connection to the
// target by value, and the pair's state.
//
// A pair is in one state at a time, changed in SetState only, which also writes the status of
// the pair's row where the state has one. The row is found by the pair, never by an index kept
// across time. Nothing here waits: the target connect starts and returns, its outcome comes as
// a notification, and ends travel as far as they can:
// - the client's end is passed on to the target once every byte it sent has been written; the
//   row goes at once, and the pair finishes without it until the target's reply is delivered
//   and the target ends too (or the client resets, or nothing moves for kFinishingIdleMs);
// - the target's end is passed on to the client once every byte it sent has been delivered; the
//   row reads "Disconnected" and stays until the client ends;
// - an abort (a reset, or a connection that failed) is passed on as an abort: once the bytes
//   before it have been delivered, the other side is reset; the row goes at once, and the pair
//   ends with the reset. A client that resets during the target connect has it given up.
//
// Owned by the listener that accepted it, which ends it (EndPair): both connections close at
// once, and the object is deleted once no handler of it is on the stack. GUI thread only: its
// commands assert so (CSocketQueue::AssertInLoopThread).
class CClientSocket : public CRelaySocket
{
public:
    using State = PairState;

    CClientSocket();
    ~CClientSocket() override;

    // Records the listener, host and port, makes the target socket on the listener's
    // forwarding-side interface and starts connecting it; returns at once. What the client sends
    // meanwhile waits unread. The row reads "Connected" or "Failed to Connect" when the attempt
    // ends.
    void ConnectTarget(QString strHost, std::uint32_t nPort, CListenSocket *pListener);
    // After "Failed to Connect": starts a new attempt (on the same target socket where it has
    // one, else on a new one) and returns true; the row reads "Connected" when it succeeds, and
    // keeps its status when it fails. In any other state: false, and nothing changes.
    bool ReconnectTarget();
    // Closes the target side only, an attempt under way included: the client is kept and not
    // told, what it sends is read and dropped, and the row reads "Disconnected".
    void DisconnectTarget();
    // Closes both connections at once; the pair has ended. The listener calls it when it ends
    // the pair.
    void Close() override;

    State GetState() const { return m_state; }
    const CTargetSocket &TargetSocket() const { return m_targetSocket; }

    // Where the target connect went last: the address and port it tried, or the name and port
    // where no address was reached ("10.0.0.5:5432", "[::1]:80", "db.example:5432").
    QString TargetName() const;
    // The pair's state, why and since when, and what it has carried: what the window words
    // for the user. Asks the system for the target connection's local end while relaying.
    CPairFacts Facts();
    // Bytes written to the target, and to the client, so far.
    std::uint64_t BytesToTarget() const { return m_targetSocket.BytesWritten(); }
    std::uint64_t BytesToClient() const { return BytesWritten(); }

    // Has the socket layer probe the target connection while it is idle (keep_alive.h), once it
    // is connected; the client connection has it from the listener. The listener calls it for
    // pairs that have lived a while: a connection that ends within seconds never needs it.
    void KeepTargetAlive();

    // How long a finishing pair may move no byte either way before it ends.
    static constexpr int kFinishingIdleMs = 120000;
    // The bound in force: tests prove it with a short one.
    static inline CTestable<int> s_finishingIdleMs{kFinishingIdleMs};

protected:
    // The local port the target socket binds: 0, a port the system chooses with the connect. (A
    // test binds the target's own port, so that its connect is a self-connect at once.)
    virtual std::uint32_t TargetSocketPort() const { return 0; }

    // The client has ended (its end goes on to the target) or reset (the target is reset): its
    // row and registry entry go.
    void OnPeerEnd(int nErrorCode) override;
    void OnRelayProgress() override;
    // The meter sampled an end: the row shows whether bytes move.
    void OnRateSampled() override;

private:
    friend class CTargetSocket;

    // Makes the target socket if there is none, and starts connecting it.
    void StartAttempt();
    // The target connect's outcome: 0 when connected, else the error.
    void TargetAttemptEnded(int nErrorCode);
    // The target has ended (0), or reset or failed (the client is reset, and the row goes).
    void TargetEnded(int nErrorCode);
    // True when a connect to address would arrive back at the listener: a loop.
    bool WouldLoop(const CSockAddr &address) const;
    // The PROXY protocol header the target connection begins with; empty for none.
    QByteArray ProxyHeader();
    // A finishing pair ends once nothing is owed to the target and nothing more can reach the
    // client.
    void FinishIfDone();
    // Moves to state for the reason nErrorCode (0: none, or the state's own) and notes when.
    void SetState(State state, int nErrorCode = 0);
    // The pair leaves the registry and the table and finishes: the client ended (or reset), or
    // the target reset (bByTarget).
    void StartFinishing(int nErrorCode, bool bByTarget);
    void StartFinishingBound();
    // "address:port" of the client, for the log; kept once it has been told.
    QString ClientName();
    // Has the listener end the pair; nothing of it may be used afterwards but its state.
    void End();
    void CheckFinishingBound();
    void StopFinishingBound();

    CTargetSocket m_targetSocket;
    QString m_strHost;
    std::uint32_t m_nPort = 0;
    CListenSocket *m_pListener = nullptr;  // not owned
    State m_state = State::Idle;
    int m_nReasonError = 0;               // the error behind the last change of state
    QTime m_reasonTime;                   // when the state last changed
    bool m_bTargetSocketNotMade = false;  // the last attempt failed to make the target socket
    bool m_bEndedByTarget = false;        // finishing because the target reset
    QString m_strClientName;              // ClientName(), once told
    bool m_bShownMoving = false;          // the row shows bytes moving
    bool m_bTargetKeepAlive = false;      // the target socket probes an idle peer
    TimerId m_nFinishingTimer = 0;        // the next look at a finishing pair, while it runs
    std::uint64_t m_nMovedAtCheck = 0;    // bytes written either way at the last look
    int m_nQuietChecks = 0;               // looks in a row that found nothing moved
};
