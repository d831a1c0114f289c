#pragma once

#include "net/relay_socket.h"

class CClientSocket;

// The outgoing connection of one forwarded pair, held by value in its CClientSocket. Relays what
// the target sends to the client; its connect's outcome and the target's end go to the pair,
// which decides what follows. Never connects to the listener it serves: an address that leads
// back there is refused before the connect. GUI thread only.
class CTargetSocket : public CRelaySocket
{
public:
    CTargetSocket();
    ~CTargetSocket() override;

    void SetOwner(CClientSocket *pOwner);

protected:
    void OnConnect(int nErrorCode) override;
    void OnPeerEnd(int nErrorCode) override;
    void OnRelayProgress() override;
    void OnRateSampled() override;
    int CheckConnectAddress(const CSockAddr &address) override;

private:
    friend class CClientSocket;

    CClientSocket *m_pOwner = nullptr;  // not owned: the socket holding this one
};
