/*
 * Paces bytes by tokens kept as a double, so fractions accrue between calls. Available and MsUntil
 * refill from the clock before answering, while Take only subtracts, so a caller asks Available
 * first.
 */
#include "net/token_bucket.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>

CTokenBucket::CTokenBucket(std::uint64_t nRate)
    : m_nRate(nRate),
      m_nBurst(static_cast<std::size_t>(std::max<std::uint64_t>(1, nRate * kBurstMs / 1000))),
      m_tokens(static_cast<double>(m_nBurst)), m_nLastNs(s_clock.Get()())
{
    Q_ASSERT(nRate > 0);
}

void CTokenBucket::Refill()
{
    const std::int64_t nNow = s_clock.Get()();
    // A clock that has not moved, or has been moved back by a test, adds nothing and keeps the old
    // mark.
    if (nNow <= m_nLastNs)
        return;
    m_tokens =
        std::min(static_cast<double>(m_nBurst), m_tokens + static_cast<double>(nNow - m_nLastNs) *
                                                               1e-9 * static_cast<double>(m_nRate));
    m_nLastNs = nNow;
}

std::size_t CTokenBucket::Available()
{
    Refill();
    return static_cast<std::size_t>(m_tokens);
}

void CTokenBucket::Take(std::size_t nCount)
{
    Q_ASSERT(static_cast<double>(nCount) <= m_tokens);
    m_tokens -= static_cast<double>(nCount);
}

int CTokenBucket::MsUntil(std::size_t nCount)
{
    Q_ASSERT(nCount <= m_nBurst);
    Refill();
    const double missing = static_cast<double>(nCount) - m_tokens;
    if (missing <= 0)
        return 0;
    // Rounded up: 1 token missing at nRate 3 gives ceil(333.3) = 334 ms.
    return static_cast<int>(std::ceil(missing * 1000.0 / static_cast<double>(m_nRate)));
}
