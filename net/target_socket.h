#pragma once

#include "net/relay_socket.h"

class CClientSocket;
class CListCtrl;

// The outgoing connection of one forwarded pair, held by value in its CClientSocket. Relays what
// the target sends to the client, and marks the pair's row "Disconnected" when the target
// closes; it closes nothing itself. Once the client has gone, it writes what the client sent
// before going and then has the listener end the pair. GUI thread only.
class CTargetSocket : public CRelaySocket
{
public:
    CTargetSocket();
    ~CTargetSocket() override;

    void SetOwner(CClientSocket *pOwner, CListCtrl *pTable);

protected:
    void OnClose(int nErrorCode) override;
    void OnPendingDone() override;

private:
    CClientSocket *m_pOwner = nullptr;  // not owned: the socket holding this one
    CListCtrl *m_pTable = nullptr;      // not owned
};
