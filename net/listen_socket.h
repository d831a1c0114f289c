#pragma once

#include "net/allow_list.h"
#include "net/connection_entry.h"
#include "net/forward_options.h"
#include "net/keep_alive.h"
#include "net/pair_facts.h"
#include "net/refusal_log.h"
#include "net/traffic_meter.h"
#include "platform/socket/async_socket.h"
#include "platform/socket/testable.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

class CClientSocket;
class CListCtrl;

// The listening end of the forwarder, the keeper of the connection registry, and the one owner
// of the connection pairs.
//
// Each accepted client becomes a CClientSocket, registered under its connection key (oldest
// first), shown as the top row of the connection table, and connected to the target. The
// registry's entries only name their pairs; the listener owns them, registered or not: a pair
// whose client has ended leaves the registry and the table at once and lives on here, finishing,
// until it ends itself. Every way a pair ends goes through EndPair, which closes both its
// connections at once and has it deleted once no handler of it runs.
//
// Invariants, between notifications: every registered pair is owned here and has exactly one row
// of the table; every row the listener added belongs to one registered pair; no two entries
// share a key.
//
// Owned by the main window; GUI thread only: its calls from the window assert so
// (CSocketQueue::AssertInLoopThread).
class CListenSocket : public CAsyncSocket
{
public:
    CListenSocket();
    // Ends every pair it still has, without touching the table or telling the change handler.
    ~CListenSocket() override;

    // Stores the table and the form's values for the work of the accept notification.
    // REQUIRES: pTable is not null and outlives the listener.
    void Configure(CListCtrl *pTable, QString strClientInterface, std::uint32_t nListenPort,
                   QString strTargetHost, std::uint32_t nTargetPort,
                   QString strForwardingInterface);

    // The clients allowed to connect (all of them for an empty list). A client that is not is
    // turned away as it is accepted, before anything is made for it: it reads a reset, gets no
    // row and no target connection. Each refusal is counted and logged (CRefusalLog).
    void SetAllowList(CAllowList allowList);
    std::uint64_t RefusedCount() const { return m_nRefused; }
    // The caps, the rate limit and the PROXY header of the pairs accepted from now on. An allowed
    // client beyond a cap (pairs owned, finishing ones included, at once; pairs from its address)
    // is turned away as a refused one is, counted in OverLimitCount instead, and logged by the
    // same log of refusals; a pair that ends makes room at once.
    void SetOptions(const CForwardOptions &options);
    const CForwardOptions &Options() const { return m_options; }
    std::uint64_t OverLimitCount() const { return m_nOverLimit; }
    // Told whenever what a summary of the listener shows may have changed: a client was
    // refused, a pair came or went, the traffic was sampled.
    void SetChangeHandler(std::function<void()> onChange) { m_onChange = std::move(onChange); }
    // Told when a pair's connect to its target has ended: strTarget is where it went last (the
    // address and port, or the name and port where no address was reached), nErrorCode 0 when
    // it connected, else the reason it failed. The handler may not end pairs.
    void SetTargetHandler(std::function<void(const QString &strTarget, int nErrorCode)> onTarget)
    {
        m_onTarget = std::move(onTarget);
    }
    void TargetConnectEnded(const QString &strTarget, int nErrorCode) const
    {
        if (m_onTarget)
            m_onTarget(strTarget, nErrorCode);
    }
    // What the pairs have carried, and how fast.
    CTrafficMeter &Meter() { return m_meter; }
    // Words a pair's facts for the log's line of each change of state. Without one the line
    // names the status alone.
    void SetReasonWriter(std::function<QString(const CPairFacts &)> writer)
    {
        m_reasonWriter = std::move(writer);
    }
    QString ReasonText(const CPairFacts &facts) const
    {
        return m_reasonWriter ? m_reasonWriter(facts) : QString();
    }
    // The facts of pSocket if it is a registered pair (one with a row), else none. pSocket is
    // only compared, never followed, until it is found in the registry: a row's pair that has
    // gone is asked for safely.
    std::optional<CPairFacts> RegisteredPairFacts(const CClientSocket *pSocket);

    // True when a connection to address arrives at this listener, its interface and port (a
    // port the system chose included): forwarding there would loop.
    bool WouldLoop(const CSockAddr &address);
    // True when a connection from strForwardingInterface ("": the address the system chooses)
    // to target (its address and port) arrives at a listener on strInterface ("": every
    // interface, both families) and the low 16 bits of nListenPort, a fixed port (not 0). A
    // connection to 0.0.0.0 or :: arrives at the address it is made from, or at loopback. A host
    // name is checked once it has been looked up, before its connect.
    static bool WouldLoopTo(const CSockAddr &target, const QString &strInterface,
                            std::uint32_t nListenPort, const QString &strForwardingInterface);

    // Ends the pair registered under this key: its row, its entry and both its connections.
    // Nothing if no entry has the key.
    void RemoveByKey(QString strKey);
    // The same for pSocket's entry. A socket that is not registered is left alone.
    void RemoveBySocket(CClientSocket *pSocket);
    // Ends every pair at once, registered or not, and empties the table.
    void RemoveAll();

    // The client of pSocket, a registered pair, has ended: its row and its entry go; the pair
    // lives on without them until it ends (EndPair).
    void ClientEnded(CClientSocket *pSocket);
    // Ends a pair of this listener's, whatever its state: its row and entry go if it still has
    // them, both its connections close, and it is deleted once no handler of it runs. Nothing
    // for a pair that is not this listener's.
    void EndPair(CClientSocket *pSocket);

    // The connection table; nullptr once the listener is being destroyed, when nothing of the
    // table is to be touched any more (it may be gone already).
    CListCtrl *Table() const { return m_pTable; }
    const QString &ForwardingInterface() const { return m_strForwardingInterface; }
    std::uint32_t ListenPort() const { return m_nListenPort; }
    // The registry, oldest entry first.
    const std::list<CConnectionEntry> &Connections() const { return m_listConnections; }
    // Every pair the listener owns: registered, and finishing ones.
    std::size_t PairCount() const { return m_pairs.size(); }

    // The look at the pairs' keepalive in force, in milliseconds: tests make it short.
    static inline CTestable<int> s_keepAliveSweepMs{kKeepAliveSweepS * 1000};

protected:
    void OnAccept(int nErrorCode) override;
    bool AdmitConnection(const CSockAddr &peer) override;

    // Makes the socket for an accepted client; a test fixture may make one that fakes its peer.
    virtual std::unique_ptr<CClientSocket> NewClientSocket();

private:
    using Entry = std::list<CConnectionEntry>::iterator;

    // The most connections one accept notification takes.
    static constexpr int kAcceptsPerTurn = 16;

    // Registers a client just accepted, adds its row and starts its target connect.
    void TakeClient(std::unique_ptr<CClientSocket> pNew, const QString &strTime);
    // A pair leaves m_pairs: one less for its client address.
    void Uncount(CClientSocket &pair);

    Entry FindEntry(const CClientSocket *pSocket);
    // Appends an entry to the registry, and takes it out, with the indexes.
    void Register(const CConnectionEntry &entry);
    void Unregister(Entry it);
    // Every kKeepAliveSweepS, while it has pairs: turns on the probes of the target connections
    // that have lived that long.
    void SweepKeepAlive();
    // Tells the change handler, if there is one, that what the window shows of this changed.
    void Changed() const
    {
        if (m_onChange)
            m_onChange();
    }

    CListCtrl *m_pTable = nullptr;  // not owned
    QString m_strClientInterface;
    QString m_strTargetHost;
    QString m_strForwardingInterface;
    std::uint32_t m_nListenPort = 0;
    std::uint32_t m_nTargetPort = 0;
    std::list<CConnectionEntry> m_listConnections;  // oldest first
    // The registry's entries by key and by socket. Both are unique in it, so a look-up finds
    // the entry a scan from the oldest would, whatever the number of connections.
    QHash<QString, Entry> m_byKey;
    std::unordered_map<const CClientSocket *, Entry> m_bySocket;
    // Every pair of this listener's.
    std::unordered_map<const CClientSocket *, std::unique_ptr<CClientSocket>> m_pairs;
    // Pairs by client address (its text, an IPv4 client of both families as IPv4), kept only
    // with a cap per client.
    QHash<QString, std::uint32_t> m_perClient;
    TimerId m_nSweepTimer = 0;       // the next look at the pairs' keepalive, while one is due
    std::uint16_t m_nBoundPort = 0;  // the port listened on, once looked up
    CAllowList m_allowList;
    std::function<void()> m_onChange;
    std::function<void(const QString &, int)> m_onTarget;
    std::function<QString(const CPairFacts &)> m_reasonWriter;
    std::uint64_t m_nRefused = 0;  // clients turned away
    CForwardOptions m_options;
    std::uint64_t m_nOverLimit = 0;  // allowed clients turned away by a cap
    CRefusalLog m_refusalLog;
    // Declared after m_pairs: destroyed before them, it lets go of every end it lists first.
    CTrafficMeter m_meter;
};
