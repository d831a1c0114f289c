#include "net/target_socket.h"

#include "net/client_socket.h"

CTargetSocket::CTargetSocket() : CRelaySocket(Outlet::Broken) {}

CTargetSocket::~CTargetSocket() = default;

void CTargetSocket::SetOwner(CClientSocket *pOwner)
{
    m_pOwner = pOwner;
    SetPartner(pOwner);
}

void CTargetSocket::OnConnect(int nErrorCode)
{
    m_pOwner->TargetAttemptEnded(nErrorCode);
}

void CTargetSocket::OnPeerEnd(int nErrorCode)
{
    m_pOwner->TargetEnded(nErrorCode);
}

void CTargetSocket::OnRateSampled()
{
    m_pOwner->OnRateSampled();
}

void CTargetSocket::OnRelayProgress()
{
    m_pOwner->FinishIfDone();
}

int CTargetSocket::CheckConnectAddress(const CSockAddr &address)
{
    // Each connection would come back as a new client and connect again, until no descriptor
    // is left. The only refusal here: ConnectCheckRefused tells it.
    return m_pOwner->WouldLoop(address) ? WSAECONNREFUSED : 0;
}
