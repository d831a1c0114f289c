/*
 * Counts the bytes written each way and turns them into rates on a one-second socket-queue timer.
 * Enlist lists an end and wakes a sleeping meter. Each sample rates both ways into the ring,
 * re-rates every listed end and drops those that moved nothing, tells the ends whose rate changed,
 * then calls onSample. After kQuietSamples quiet samples no timer is started until an Enlist.
 */
#include "net/traffic_meter.h"

#include "net/relay_socket.h"
#include "platform/socket/local_time.h"
#include "platform/socket/socket_queue.h"

#include <algorithm>

CTrafficMeter::CTrafficMeter(std::function<void()> onSample) : m_onSample(std::move(onSample)) {}

CTrafficMeter::~CTrafficMeter()
{
    CSocketQueue::Instance().StopTimer(m_nTimer);
    for (auto &[pEnd, rate] : m_ends) {
        // Cleared so no end keeps a pointer to the meter once it is gone.
        pEnd->m_bMetered = false;
        pEnd->m_pMeter = nullptr;
    }
}

void CTrafficMeter::Enlist(CRelaySocket &end)
{
    end.m_bMetered = true;
    // What it had written before this write counts as already sampled: its rate starts now.
    m_ends.emplace(&end, EndRate{end.BytesWritten(), 0.0});
    if (!IsSampling())
        Wake();
}

void CTrafficMeter::Forget(CRelaySocket &end)
{
    end.m_bMetered = false;
    m_ends.erase(&end);
}

void CTrafficMeter::Wake()
{
    // The seconds slept through were quiet: the ring shows them so.
    const std::int64_t nNow = s_clock.Get()();
    // A first wake has no earlier sample to measure from. Example: 3500 ms since the last sample
    // pushes 3 zero entries, and a gap over a minute pushes 60, overwriting the whole ring.
    if (m_nSampleTime != 0) {
        const std::int64_t nSlept =
            std::min<std::int64_t>((nNow - m_nSampleTime) / kSampleMs, kRingSeconds);
        for (std::int64_t i = 0; i < nSlept; ++i)
            Push(0, 0);
    }
    m_nQuiet = 0;
    m_nSampleTime = nNow;
    // Bytes added while asleep stay out of the next rate, because its baseline is the totals now.
    m_nTotalAtSample = m_nTotal;
    ScheduleSample();
}

void CTrafficMeter::ScheduleSample()
{
    m_nTimer = CSocketQueue::Instance().StartTimer(kSampleMs, [this] {
        m_nTimer = 0;
        SampleNow();
    });
}

void CTrafficMeter::SampleNow()
{
    CSocketQueue::Instance().StopTimer(m_nTimer);
    m_nTimer = 0;
    const std::int64_t nNow = s_clock.Get()();
    if (nNow <= m_nSampleTime) {
        // No time has passed (a clock that a test moves): nothing to sample yet.
        ScheduleSample();
        return;
    }
    // Example: 2500 bytes over 1250 ms of clock gives 2000 bytes a second.
    const double seconds = static_cast<double>(nNow - m_nSampleTime) / 1000.0;
    m_nSampleTime = nNow;
    for (int way : {kToTarget, kToClient})
        m_last.rate[way] = static_cast<double>(m_nTotal[way] - m_nTotalAtSample[way]) / seconds;
    const bool bMoved = m_nTotal != m_nTotalAtSample;
    m_nTotalAtSample = m_nTotal;
    Push(m_last.rate[kToTarget], m_last.rate[kToClient]);

    // Each end that moved: its rate; one that did not is told it stopped, and leaves the list.
    std::vector<std::pair<CRelaySocket *, double>> changed;
    for (auto it = m_ends.begin(); it != m_ends.end();) {
        CRelaySocket &end = *it->first;
        EndRate &endRate = it->second;
        const double rate =
            static_cast<double>(end.BytesWritten() - endRate.nWrittenAtSample) / seconds;
        endRate.nWrittenAtSample = end.BytesWritten();
        if (rate != endRate.rate)
            changed.emplace_back(&end, rate);
        endRate.rate = rate;
        // An end sampled at 0 leaves the list; if it had a rate before, it is still in changed and
        // hears the 0.
        if (rate == 0) {
            end.m_bMetered = false;
            it = m_ends.erase(it);
        } else {
            ++it;
        }
    }
    // Quiet only if no byte moved and no end is left; at kQuietSamples such samples in a row no
    // further sample is scheduled.
    m_nQuiet = bMoved || !m_ends.empty() ? 0 : m_nQuiet + 1;
    if (m_nQuiet < kQuietSamples)
        ScheduleSample();
    for (const auto &[pEnd, rate] : changed)
        pEnd->RateSampled(rate);
    m_onSample();
}

void CTrafficMeter::Push(double toTarget, double toClient)
{
    m_ring[kToTarget][static_cast<std::size_t>(m_nRingNext)] = toTarget;
    m_ring[kToClient][static_cast<std::size_t>(m_nRingNext)] = toClient;
    m_nRingNext = (m_nRingNext + 1) % kRingSeconds;
}

std::array<std::array<double, CTrafficMeter::kRingSeconds>, 2> CTrafficMeter::Ring() const
{
    std::array<std::array<double, kRingSeconds>, 2> ordered = {};
    for (int way : {kToTarget, kToClient}) {
        // m_nRingNext holds the oldest entry: with it at 5, slots 5..59 and then 0..4 come out.
        for (int i = 0; i < kRingSeconds; ++i)
            ordered[static_cast<std::size_t>(way)][static_cast<std::size_t>(i)] =
                m_ring[static_cast<std::size_t>(way)]
                      [static_cast<std::size_t>((m_nRingNext + i) % kRingSeconds)];
    }
    return ordered;
}
