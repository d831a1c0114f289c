#pragma once

#include "net/target_socket.h"

#include <QString>
#include <cstdint>

class CListenSocket;

// The accepted client connection of one forwarded pair, holding the outgoing connection to the
// target by value. Relays what the client sends to the target. Deleted by whoever removes the
// pair (the listener's removals, or the main window through the table); its close handler has
// the listener remove it from inside its own notification. GUI thread only.
class CClientSocket : public CRelaySocket
{
public:
    CClientSocket();
    ~CClientSocket() override;

    // Records the listener, host and port, makes the target socket from the listener's
    // forwarding-side interface and connects it; waits for the outcome. True when connected.
    bool ConnectTarget(QString strHost, std::uint32_t nPort, CListenSocket *pListener);
    // Connects the existing target socket again to the same host and port; waits for the
    // outcome. False at once for a target socket without handle or still connected.
    bool ReconnectTarget();
    // Closes the target connection only; what waited for it is dropped, and the client is
    // read again (its bytes are dropped from now on). Nothing without a target connection.
    void DisconnectTarget();
    // Called by the target socket once what the client sent before it closed has been written
    // (or could not be): the listener then ends the pair, deleting this object.
    void TargetDrained();

    CTargetSocket m_targetSocket;

protected:
    void OnClose(int nErrorCode) override;

private:
    // Connects the target socket to the host and port; never to the listener's own address.
    bool ConnectToTarget();

    QString m_strHost;
    std::uint32_t m_nPort = 0;
    CListenSocket *m_pListener = nullptr;  // not owned
    std::uint32_t m_nTargetLocalPort = 0;  // 0: not asked since the last connect
};
