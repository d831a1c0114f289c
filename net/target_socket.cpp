#include "net/target_socket.h"

#include "net/client_socket.h"
#include "net/connection_table.h"

CTargetSocket::CTargetSocket() = default;

CTargetSocket::~CTargetSocket() = default;

void CTargetSocket::SetOwner(CClientSocket *pOwner, CListCtrl *pTable)
{
    m_pOwner = pOwner;
    m_pTable = pTable;
    SetPartner(pOwner);
}

void CTargetSocket::OnClose(int)
{
    // The client stays connected; what was read from the target still reaches it, and its bytes
    // are still written here until a write fails.
    if (m_pTable)
        ConnectionTable::SetStatus(*m_pTable, ConnectionTable::FindRow(*m_pTable, m_pOwner),
                                   ConnectionTable::kStatusDisconnected);
}

void CTargetSocket::OnPendingDone()
{
    if (m_pOwner != nullptr && m_pOwner->m_hSocket == INVALID_SOCKET) {
        // The client has gone, and what it sent before going is out: the pair ends.
        m_pOwner->TargetDrained();
        return;  // this object has been deleted with its pair
    }
    CRelaySocket::OnPendingDone();
}
