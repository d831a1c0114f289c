#pragma once

#include "net/token_bucket.h"
#include "net/traffic_meter.h"
#include "platform/socket/socket.h"
#include "platform/socket/testable.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstddef>
#include <cstdint>
#include <memory>

// One end of a forwarded pair: what arrives on it goes to its partner, the pair's other end, and
// nothing here ever waits.
//
// A read notification reads what is waiting, in one read into the partner's buffer (as much as
// the buffer takes, which grows up to a slice for a stream), and has the partner write it at
// once as far as the socket layer takes it. The rest stays pending at the partner, and this end
// is not read again until the partner's write notification has sent it: the kernel's buffers
// then hold back the sender, a slow or stuck peer holds up only its own direction of its own
// pair, and each direction holds at most one read's worth of bytes. Bytes keep their order.
//
// A direction moves at most one slice (Slice()) in a turn of the loop, reads and writes alike:
// what it reads is bounded by what it may still write in the turn, and what waits beyond that,
// in the socket or pending, is left for the next turn (the end asks for it, if the system would
// not report it). A stream then takes its turn beside the others, and a small message that
// becomes ready behind streams waits for one slice of each, not for everything they hold.
//
// Where the partner's bytes go depends on this end's outlet: written here (Open), left unread in
// the partner's socket until this end is connected (Held), or read and dropped (Broken: never
// connected, closed, reset, or a write failed). An end passes the partner's end on (shuts down
// its sending side) once everything the partner sent before its end has been written, and the
// partner's abort (a reset, or a failed connection) as an abort: once what was read before it
// has been written and acknowledged by the peer (bounded by kAbortQuietMs without progress),
// this end is closed with a reset. An end heard while the partner was not read (its bytes
// waiting for this end) is heard at once; the bytes before it are read once this end takes them.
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

    ~CRelaySocket() override;

    // Drops what was pending for this end, lets the partner be read again (its bytes dropped from
    // now on), and closes. Nothing is read from or written to this end afterwards.
    void Close() override;

    // Bytes read from the partner that this end has not written yet.
    std::size_t PendingCount() const { return m_nPendingEnd - m_nPendingBegin; }
    // Bytes this end has written to its peer so far.
    std::uint64_t BytesWritten() const { return m_nBytesWritten; }
    Outlet GetOutlet() const { return m_outlet; }
    // The peer has sent its end and every byte before it was read here, or it failed, or was
    // never there: nothing more is read here.
    bool PeerEnded() const { return m_bPeerEnded && !m_bUnreadAfterEnd; }
    // The partner's end has been passed on: this end's sending side is shut down.
    bool EndPassed() const { return m_bEndPassed; }
    // The partner's abort is still to be passed on here: this end is to be reset.
    bool AbortOwed() const { return m_bAbortOwed; }
    // Bytes a second written to the peer over the meter's last sample; 0 for an end that was
    // quiet in it.
    double Rate() const { return m_rate; }
    // Counts what this end writes, as the given way of meter's traffic (nullptr: no longer).
    void SetMeter(CTrafficMeter *pMeter, CTrafficMeter::Way way);
    // Holds what is read here, on its way to the partner, to nRate bytes a second (a token
    // bucket with a burst of a tenth of a second; 0: no limit). Reads wait, as they do for a
    // partner that is behind: the socket is not read while the bucket is empty, and a timer
    // reads it again at the moment the bucket allows a block. An end without a limit has no
    // bucket and no timer.
    void LimitRate(std::uint64_t nRate);
    bool RateLimited() const { return m_pBucket != nullptr; }

    // The most a direction moves in one turn of the loop, and so the most one read takes and
    // what a direction holds: about the smallest that moves one stream at full speed (the
    // README's performance section tells how it was chosen). What a round trip waits for beside
    // streams is bounded by kConversationSlice instead.
    static constexpr std::size_t kSlice = std::size_t{2} << 20;
    // The most while small messages move (CSocketQueue::Conversing): a reply waits for a slice
    // of each busy direction, so the slice is what bounds its round trip.
    static constexpr std::size_t kConversationSlice = std::size_t{64} << 10;
    // The two slices in force: tests bound the turn with a small one, the bench sizes them.
    static inline CTestable<std::size_t> s_slice{kSlice};
    static inline CTestable<std::size_t> s_conversationSlice{kConversationSlice};
    static std::size_t Slice() { return s_slice.Get(); }
    // The most this end has written in one turn of the loop: never above Slice().
    std::size_t MostWrittenInOneTurn() const { return m_nMostInTurn; }
    // The most one read takes into the scratch buffer that every pair shares.
    static constexpr std::size_t kScratchRead = std::size_t{64} << 10;
    // An abort owed to this end goes out at the latest once this long passed in which nothing
    // of what precedes it moved: the peer neither took pending bytes nor acknowledged any. Time
    // as the clock tells it, however busy the loop is.
    static constexpr int kAbortQuietMs = 3000;
    // An owed abort looks whether the peer has acknowledged everything this long after it is
    // owed, then at twice the interval each time, up to kAbortLookMaxMs between looks (the write
    // notifications look as well).
    static constexpr int kAbortLookMs = 10;
    static constexpr int kAbortLookMaxMs = 250;

protected:
    // initial: the outlet of a new end. An end made without a connection (Broken) has nothing to
    // read either.
    explicit CRelaySocket(Outlet initial);

    void SetPartner(CRelaySocket *pPartner) { m_pPartner = pPartner; }

    // This end's connect is under way: the partner is not read until it ends.
    void HoldOutlet();
    // This end is connected: the partner's bytes are written here from now on, after prefix
    // (written first, before any of theirs), and the partner is read again once all of it is
    // out.
    void OpenOutlet(const QByteArray &prefix = QByteArray());
    // This end can take nothing more (nErrorCode says why, 0 for an attempt or a close): what was
    // pending is dropped, and the partner is read again with its bytes dropped. bNothingToRead:
    // the socket has no connection either, so no end will ever be read from it.
    void BreakOutlet(int nErrorCode, bool bNothingToRead);
    // Shuts down this end's sending side once what is pending has been written (or once it is
    // connected), and the partner's bytes before its end have all been read: the peer then reads
    // the end of the stream. Nothing to do where the outlet is broken.
    void PassEndOn();
    // Resets this end (closes it with SO_LINGER 0) once what is pending has been written and the
    // peer has acknowledged it, or once kAbortQuietMs passed without progress: the peer then
    // reads "connection reset" after every byte that came before it. A connect under way is
    // given up at once, so that no connection reaches the peer afterwards. Nothing to do where
    // the outlet is broken.
    void PassAbortOn();

    // Relays what is waiting here to the partner, per its outlet.
    void OnReceive(int nErrorCode) override;
    // Writes what is pending (a write notification with an error: nothing more can be written).
    void OnSend(int nErrorCode) override;
    // The peer has ended (an error: nothing more can be written to it either, and what it sent
    // that waits unread is dropped); the pair's hook decides what follows.
    void OnClose(int nErrorCode) override;

    // The pair's part. Each hook may end the pair (both ends are closed then, and the pair is
    // deleted at the end of the loop's turn): after a hook, nothing more is done here.
    // The peer has sent its end (nErrorCode 0) or failed; called once.
    virtual void OnPeerEnd(int nErrorCode) = 0;
    // Something that may finish the pair: an outlet broke, or an end or abort was passed on.
    virtual void OnRelayProgress() {}
    // The meter has sampled a new rate for this end (Rate()).
    virtual void OnRateSampled() {}

    CRelaySocket &Partner() const { return *m_pPartner; }

private:
    friend class CTrafficMeter;

    // The meter's sample: this end's rate, and its hook.
    void RateSampled(double rate);

    enum class Written
    {
        All,
        Blocked,  // the socket takes no more now: its write notification follows
        Later,    // the turn's slice is spent: this end asked for the next turn
        Failed
    };
    // What this end may still write in the turn of the loop under way.
    std::size_t SliceLeft() const;
    // Reads what is waiting here, once, as much as the partner may still write in the turn, and
    // hands it to the partner; false when nothing was read. With the turn's slice spent, nothing
    // is read, and this end asks for the next turn.
    bool RelayWaitingBytes();
    // The peer's end was heard while this end was not read: reads what came before it, as far as
    // the partner takes it in this turn, and once it is all read has the partner pass the end on.
    void DrainEnded();
    // Reads what is waiting here, once, and drops it.
    void DropWaitingBytes();
    // Writes pending bytes until none are left or the socket takes no more.
    Written WritePending();
    // Writes nCount bytes from pData until they are out, the socket takes no more, or the turn's
    // slice is spent; rnSent tells how many went.
    Written WriteFrom(const char *pData, std::size_t nCount, std::size_t &rnSent);
    // The pending bytes are out: the partner's end or abort follows them, or the partner is read
    // again.
    void PendingDone();
    void TryPassEnd();
    void PassEndNow();
    // Resets this end if everything before the abort is out, or has stopped moving for
    // kAbortQuietMs of the clock; else looks again, less often each time.
    void TryAbort();
    void AbortNow();
    void StopAbortTimer();
    // This end takes nothing more: pending bytes dropped, the partner read again (its bytes
    // dropped from now on). No hook is told.
    void ShutOutlet();
    void DropPending();
    void PauseReading();
    void ResumeReading();
    // The bucket is empty: reading stops until the wake timer, at the moment it holds a block.
    void Throttle();
    void Unthrottle();
    void StopWakeTimer();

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
    std::uint64_t m_nTurn = 0;          // the turn of the loop in which this end last wrote
    std::size_t m_nInTurn = 0;          // what it wrote in that turn
    std::size_t m_nMostInTurn = 0;      // the most it wrote in one turn
    CTrafficMeter *m_pMeter = nullptr;  // not owned; counts what is written here
    CTrafficMeter::Way m_way = CTrafficMeter::kToTarget;
    bool m_bMetered = false;  // enlisted with the meter: it wrote since the sample before last
    double m_rate = 0;
    bool m_bReadingPaused = false;  // the partner holds pending bytes read from here, or is held
    // The rate limit of what is read here, if it has one, and the wait for its tokens.
    std::unique_ptr<CTokenBucket> m_pBucket;
    bool m_bThrottled = false;  // not read until m_nWakeTimer
    TimerId m_nWakeTimer = 0;
    bool m_bPeerEnded = false;
    bool m_bUnreadAfterEnd = false;  // the peer's end came while reading was paused: bytes before
                                     // it may wait unread, and no read notification will come
    bool m_bEndOwed = false;         // the partner's end goes on here once nothing is pending
    bool m_bEndPassed = false;       // this end's sending side is shut down
    bool m_bAbortOwed = false;       // the partner's abort goes on here (TryAbort)
    TimerId m_nAbortTimer = 0;       // the next look at an owed abort, while one is due
    QElapsedTimer m_abortQuiet;      // since something before the owed abort last moved
    int m_nAbortLookMs = 0;          // until the next look after this one
    std::uint64_t m_nAbortWritten = 0;         // bytes written here, at the last look
    std::uint32_t m_nAbortUnacknowledged = 0;  // bytes the peer had not acknowledged, then
};
