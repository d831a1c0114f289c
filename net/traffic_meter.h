#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "platform/socket/local_time.h"
#include "platform/socket/testable.h"
#include "platform/socket/timer_queue.h"

#include <QString>

class CRelaySocket;

// What the forwarder carries: the bytes written to each side, counted as the relay writes them,
// and sampled once a second into rates, for the whole forwarder (with a ring of the last minute's
// samples) and for each end of a pair that moved bytes.
//
// Sampling runs only while bytes move: the first write after a quiet spell wakes it, and it goes
// to sleep again after kQuietSamples samples in which nothing moved. What the relay pays for it
// is an addition and a flag's test per write. Owned by the listener; GUI thread only.
class CTrafficMeter
{
public:
    enum Way
    {
        kToTarget,
        kToClient
    };
    static constexpr int kSampleMs = 1000;
    static constexpr int kRingSeconds = 60;
    static constexpr int kQuietSamples = 2;

    // What a sample tells.
    struct Sample
    {
        std::array<double, 2> rate;  // bytes a second each way over the last sample
    };
    // onSample: after every sample (Last()). Each end whose rate changed is told (CRelaySocket's
    // OnRateSampled) before it.
    explicit CTrafficMeter(std::function<void()> onSample);
    ~CTrafficMeter();
    CTrafficMeter(const CTrafficMeter &) = delete;
    CTrafficMeter &operator=(const CTrafficMeter &) = delete;

    // The relay wrote nBytes the given way.
    void Add(Way way, std::uint64_t nBytes) { m_nTotal[way] += nBytes; }
    // An end that is not enlisted wrote: it is, from now until a sample finds it quiet, and a
    // meter that sleeps wakes.
    void Enlist(CRelaySocket &end);
    // An end that goes: it is forgotten.
    void Forget(CRelaySocket &end);

    const std::array<std::uint64_t, 2> &Totals() const { return m_nTotal; }
    const Sample &Last() const { return m_last; }
    // The rates of the last kRingSeconds seconds each way, oldest first: one a second, those
    // slept through as 0.
    std::array<std::array<double, kRingSeconds>, 2> Ring() const;
    bool IsSampling() const { return m_nTimer != 0; }

    // Takes a sample now, as the timer does (tests).
    void SampleNow();
    // Milliseconds, any origin: a test may move its own.
    static inline CTestable<ClockFn> s_clock{MonotonicMs};

private:
    struct EndRate
    {
        std::uint64_t nWrittenAtSample;
        double rate;
    };
    void Wake();
    // The next sample in kSampleMs.
    void ScheduleSample();
    void Push(double toTarget, double toClient);

    std::function<void()> m_onSample;
    std::array<std::uint64_t, 2> m_nTotal = {};
    std::array<std::uint64_t, 2> m_nTotalAtSample = {};
    std::int64_t m_nSampleTime = 0;  // the clock at the last sample, or at waking
    Sample m_last = {};
    std::array<std::array<double, kRingSeconds>, 2> m_ring = {};
    int m_nRingNext = 0;   // where the next sample goes
    int m_nQuiet = 0;      // samples in a row in which nothing moved
    TimerId m_nTimer = 0;  // the next sample, while sampling; a write while none wakes it
    // The ends that moved bytes since the last sample, or moved in it, with what they had
    // written then and their rate.
    std::unordered_map<CRelaySocket *, EndRate> m_ends;
};
