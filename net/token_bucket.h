#pragma once

#include "platform/socket/local_time.h"
#include "platform/socket/testable.h"

#include <cstddef>
#include <cstdint>

// A token bucket: a byte may be taken for each token, and tokens come at nRate a second, up to
// a burst of kBurstMs worth (at least one). It starts full. The clock is the monotonic one, in
// nanoseconds, read when the bucket is asked. A plain value; GUI thread only, as its owner.
class CTokenBucket
{
public:
    // REQUIRES: nRate > 0.
    explicit CTokenBucket(std::uint64_t nRate);

    // The whole tokens there now.
    std::size_t Available();
    // Takes nCount tokens. REQUIRES: nCount <= Available().
    void Take(std::size_t nCount);
    // Milliseconds until nCount tokens are there (rounded up; 0 if they are), nCount at most the
    // burst.
    int MsUntil(std::size_t nCount);
    std::size_t Burst() const { return m_nBurst; }
    // What a reader that has run short waits for before it reads again: half the burst (at least
    // one token), so that a limited stream moves in blocks, not in the crumbs of each moment.
    std::size_t Block() const { return m_nBurst > 1 ? m_nBurst / 2 : 1; }
    std::uint64_t Rate() const { return m_nRate; }

    // The burst, as time at the rate.
    static constexpr int kBurstMs = 100;
    // Nanoseconds, any origin: a test may move its own.
    static inline CTestable<ClockFn> s_clock{MonotonicNs};

private:
    void Refill();

    std::uint64_t m_nRate;
    std::size_t m_nBurst;
    double m_tokens;
    std::int64_t m_nLastNs;
};
