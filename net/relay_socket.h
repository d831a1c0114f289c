#pragma once

#include "platform/socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// One end of a forwarded pair: what arrives on it goes to its partner, the pair's other end, and
// nothing here ever waits.
//
// A read notification reads what is waiting, in one read into the partner's buffer (as much as
// the buffer takes, which grows up to kMaxRead for a stream), and has the partner write it at
// once as far as the socket layer takes it. The rest stays pending at the partner, and this end
// is not read again until the partner's write notification has sent it: the kernel's buffers
// then hold back the sender, a slow or stuck peer holds up only its own direction of its own
// pair, and each direction holds at most one read's worth of bytes. Bytes keep their order.
//
// Where the partner's bytes go depends on this end's outlet: written here (Open), left unread in
// the partner's socket until this end is connected (Held), or read and dropped (Broken: never
// connected, closed, reset, or a write failed). An end passes the partner's end on (shuts down
// its sending side) once everything the partner sent before its end has been written.
//
// Base of CClientSocket and CTargetSocket, which name each other as partners (not owned); the
// pair's own decisions are the subclasses' hooks. GUI thread only.
class CRelaySocket : public CSocket
{
public:
    enum class Outlet
    {
        Held,
        Open,
        Broken
    };

    // Drops what was pending for this end, lets the partner be read again (its bytes dropped from
    // now on), and closes. Nothing is read from or written to this end afterwards.
    void Close() override;

    // Bytes read from the partner that this end has not written yet.
    std::size_t PendingCount() const { return m_nPendingEnd - m_nPendingBegin; }
    // Bytes this end has written to its peer so far.
    std::uint64_t BytesWritten() const { return m_nBytesWritten; }
    Outlet GetOutlet() const { return m_outlet; }
    // The peer has sent its end, or failed, or was never there: nothing more is read here.
    bool PeerEnded() const { return m_bPeerEnded; }
    // The partner's end has been passed on: this end's sending side is shut down.
    bool EndPassed() const { return m_bEndPassed; }

    // The most one read takes: a read of that size moves a bulk stream as fast as a larger one,
    // and bounds what a direction holds.
    static constexpr std::size_t kMaxRead = std::size_t{4} << 20;
    // The most one read takes into the scratch buffer that every pair shares.
    static constexpr std::size_t kScratchRead = std::size_t{64} << 10;

protected:
    // initial: the outlet of a new end. An end made without a connection (Broken) has nothing to
    // read either.
    explicit CRelaySocket(Outlet initial);

    void SetPartner(CRelaySocket *pPartner) { m_pPartner = pPartner; }

    // This end's connect is under way: the partner is not read until it ends.
    void HoldOutlet();
    // This end is connected: the partner's bytes are written here from now on, and the partner
    // is read again.
    void OpenOutlet();
    // This end can take nothing more (nErrorCode says why, 0 for an attempt or a close): what was
    // pending is dropped, and the partner is read again with its bytes dropped. bNothingToRead:
    // the socket has no connection either, so no end will ever be read from it.
    void BreakOutlet(int nErrorCode, bool bNothingToRead);
    // Shuts down this end's sending side once what is pending has been written (or once it is
    // connected): the peer then reads the end of the stream. Nothing to do where the outlet is
    // broken.
    void PassEndOn();

    // Relays what is waiting here to the partner, per its outlet.
    void OnReceive(int nErrorCode) override;
    // Writes what is pending (a write notification with an error: nothing more can be written).
    void OnSend(int nErrorCode) override;
    // The peer has ended (an error: nothing more can be written to it either); the pair's hook
    // decides what follows.
    void OnClose(int nErrorCode) override;

    // The pair's part. Each hook may end the pair (both ends are closed then, and the pair is
    // deleted at the end of the loop's turn): after a hook, nothing more is done here.
    // The peer has sent its end (nErrorCode 0) or failed; called once.
    virtual void OnPeerEnd(int nErrorCode) = 0;
    // Something that may finish the pair: an outlet broke, or an end was passed on.
    virtual void OnRelayProgress() {}

    CRelaySocket &Partner() const { return *m_pPartner; }

private:
    enum class Written
    {
        All,
        Blocked,
        Failed
    };
    // Reads what is waiting here, once, and hands it to the partner.
    void RelayWaitingBytes();
    // Reads what is waiting here, once, and drops it.
    void DropWaitingBytes();
    // Writes pending bytes until none are left or the socket takes no more.
    Written WritePending();
    // Writes nCount bytes from pData until they are out or the socket takes no more; rnSent
    // tells how many went.
    Written WriteFrom(const char *pData, std::size_t nCount, std::size_t &rnSent);
    // The pending bytes are out: the partner's end follows them, or the partner is read again.
    void PendingDone();
    void PassEndNow();
    // This end takes nothing more: pending bytes dropped, the partner read again (its bytes
    // dropped from now on). No hook is told.
    void ShutOutlet();
    void DropPending();
    void PauseReading();
    void ResumeReading();

    CRelaySocket *m_pPartner = nullptr;  // not owned
    Outlet m_outlet;
    // Bytes that a read fills before anything looks at them: growing it keeps only what it is told
    // to keep, and clears nothing.
    class Buffer
    {
    public:
        char *Data() const { return m_pBytes.get(); }
        std::size_t Size() const { return m_nSize; }
        bool Empty() const { return m_nSize == 0; }
        // Makes room for nSize bytes, keeping the first nKeep.
        void Resize(std::size_t nSize, std::size_t nKeep);
        void Release();

    private:
        std::unique_ptr<char[]> m_pBytes;
        std::size_t m_nSize = 0;
    };

    Buffer m_buffer;        // the partner's reads, where one did not go out at once: pending from
                            // m_nPendingBegin on; empty while they all go out
    int m_nSmallReads = 0;  // the partner's latest reads in a row that were small
    std::size_t m_nPendingBegin = 0;
    std::size_t m_nPendingEnd = 0;
    std::uint64_t m_nBytesWritten = 0;
    bool m_bReadingPaused = false;  // the partner holds pending bytes read from here, or is held
    bool m_bPeerEnded = false;
    bool m_bEndOwed = false;    // the partner's end goes on here once nothing is pending
    bool m_bEndPassed = false;  // this end's sending side is shut down
};
