#pragma once

#include "net/connection_entry.h"
#include "platform/async_socket.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <list>
#include <unordered_map>

class CClientSocket;
class CListCtrl;

// The listening end of the forwarder, the keeper of the connection registry, and the one owner
// of the connection pairs.
//
// Each accepted client becomes a CClientSocket, registered under its connection key (oldest
// first), shown as the top row of the connection table, and connected to the target. The
// registry's entries only name their pairs; the listener owns them: each removal closes and
// deletes its pair, and destroying the listener deletes every pair it still has, without
// touching the table. A pair whose client has closed while the target still had bytes of it to
// take leaves the registry and the table at once but lives on here until they are written.
// Owned by the main window; GUI thread only.
class CListenSocket : public CAsyncSocket
{
public:
    CListenSocket();
    ~CListenSocket() override;

    // Stores the table and the form's values for the work of the accept notification.
    void Configure(CListCtrl *pTable, QString strClientInterface, std::uint32_t nListenPort,
                   QString strTargetHost, std::uint32_t nTargetPort,
                   QString strForwardingInterface);

    // True when strHost (dotted, or a name looked up) and the low 16 bits of nPort are the
    // address and port this listener listens on.
    bool IsListenAddress(const QString &strHost, std::uint32_t nPort);
    // True when a connection from strForwardingInterface to strHost and the low 16 bits of nPort
    // arrives at strInterface and the low 16 bits of nListenPort, a fixed port (not 0). A
    // connection to 0.0.0.0 arrives at the address it is made from.
    static bool LeadsTo(const QString &strHost, std::uint32_t nPort, const QString &strInterface,
                        std::uint32_t nListenPort, const QString &strForwardingInterface);

    // Removes the first entry with this key: its row, its socket (closed and deleted) and the
    // entry. Nothing if no entry has the key.
    void RemoveByKey(QString strKey);
    // The same for the entry of pSocket. A socket that is not registered is left alone.
    void RemoveBySocket(CClientSocket *pSocket);
    // Ends every pair at once, the table's rows from the top: closes its connections and
    // deletes it; then empties the table and the registry.
    void RemoveAll();

    // The client of pSocket has closed its connection. As RemoveBySocket, except that bytes it
    // sent which the target has not taken yet are still written: until then the pair lives on
    // without its client connection, and EndDrained ends it. A socket that is not registered is
    // left alone.
    void ClientClosed(CClientSocket *pSocket);
    // Ends a pair kept by ClientClosed: closes the target connection in order and deletes the
    // pair. Nothing for a pair that is not kept.
    void EndDrained(CClientSocket *pSocket);

    CListCtrl *m_pTable = nullptr;  // not owned
    QString m_strClientInterface;
    QString m_strTargetHost;
    QString m_strForwardingInterface;
    std::uint32_t m_nListenPort = 0;
    std::uint32_t m_nTargetPort = 0;
    std::list<CConnectionEntry> m_listConnections;  // oldest first
    std::list<CClientSocket *> m_listDraining;      // pairs whose client has gone

protected:
    void OnAccept(int nErrorCode) override;

    // Makes the socket for an accepted client; a test fixture may make one that fakes its peer.
    virtual CClientSocket *NewClientSocket();

private:
    std::list<CConnectionEntry>::iterator FindEntry(const CClientSocket *pSocket);
    // Appends an entry to the registry, and takes it out, with the indexes.
    void Register(const CConnectionEntry &entry);
    void Unregister(std::list<CConnectionEntry>::iterator it);
    void Remove(std::list<CConnectionEntry>::iterator it);
    // Closes and deletes every pair, newest first; the table is not touched.
    void DeleteAllPairs();

    // The registry's entries by key and by socket. Both are unique in it, so a look-up finds
    // the entry a scan from the oldest would, whatever the number of connections.
    QHash<QString, std::list<CConnectionEntry>::iterator> m_byKey;
    std::unordered_map<const CClientSocket *, std::list<CConnectionEntry>::iterator> m_bySocket;
};
