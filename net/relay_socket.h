#pragma once

#include "platform/socket.h"

#include <cstddef>
#include <vector>

// One end of a forwarded pair: what arrives on it goes to its partner, the pair's other end,
// and nothing here ever waits.
//
// A read notification reads what is waiting, in one read into the partner's buffer (as much as
// the buffer takes, which grows up to kMaxRead for a stream), and has the partner write it at
// once as far as the socket layer takes it. The rest stays
// pending at the partner, and this end is not read again until the partner's write notification has
// sent it: the kernel's buffers then hold back the sender, a slow or stuck peer holds up only its
// own direction of its own pair, and each direction holds at most one read's worth of bytes. Bytes
// keep their order and are dropped only when a write fails.
//
// Base of CClientSocket and CTargetSocket, which name each other as partners (not owned).
// GUI thread only.
class CRelaySocket : public CSocket
{
public:
    // Drops what was pending for this end, lets the partner be read again, and closes.
    void Close() override;

    // Bytes read from the partner that this end has not written yet.
    std::size_t PendingCount() const { return m_nPendingEnd - m_nPendingBegin; }

    // The most one read takes: a read of that size moves a bulk stream as fast as a larger one,
    // and bounds what a direction holds.
    static constexpr std::size_t kMaxRead = std::size_t{4} << 20;

protected:
    CRelaySocket() = default;

    void SetPartner(CRelaySocket *pPartner) { m_pPartner = pPartner; }

    // Relays what is waiting here to the partner (nothing while the partner still has pending
    // bytes of an earlier read).
    void OnReceive(int nErrorCode) override;
    // Writes what is pending; once all of it is gone, calls OnPendingDone.
    void OnSend(int nErrorCode) override;
    // The pending bytes have been written, or dropped by a failed write. By default the partner
    // is read again at once. An override may delete this object and must then return at once.
    virtual void OnPendingDone();

private:
    // Reads what is waiting here, once, and hands it to the partner.
    void RelayWaitingBytes();
    // Writes pending bytes until none are left or the socket takes no more; a failed write drops
    // them. Returns true when nothing is left pending.
    bool WritePending();
    void DropPending();
    void PauseReading();
    void ResumeReading();

    CRelaySocket *m_pPartner = nullptr;  // not owned
    std::vector<char> m_buffer;          // the partner's last read; pending from m_nPendingBegin on
    int m_nSmallReads = 0;               // the partner's latest reads in a row that were small
    std::size_t m_nPendingBegin = 0;
    std::size_t m_nPendingEnd = 0;
    bool m_bReadingPaused = false;  // the partner holds pending bytes read from here
};
