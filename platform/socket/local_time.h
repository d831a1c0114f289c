#pragma once

#include <cstdint>

#include <QTime>

// The local time of day, to the second. The offset from UTC is asked of the time-zone rules
// once a minute only (each such question costs the C library a look at the zone file); a
// change of offset, which happens on a minute boundary, shows from its first second on.
QTime LocalTimeNow();

// Milliseconds on a clock that only goes forward (from an arbitrary start): for intervals.
std::int64_t MonotonicMs();
// Nanoseconds on the same kind of clock.
std::int64_t MonotonicNs();

// A clock: a function that reads it.
using ClockFn = std::int64_t (*)();
