#pragma once

#include "net/pair_facts.h"

#include <QString>

// The user's words for a pair, made from its facts alone.

// A byte count as a user reads it: "812 bytes", "340 KB", "1.2 MB".
QString AmountText(std::uint64_t nBytes);

// Why the pair is in its state, and since when ("Refused by 10.0.0.5:80 (Connection refused), at
// 19:05:07"), with the system's own text where there is one; empty for a pair that has asked for
// no target yet.
QString PairReason(const CPairFacts &facts);

// The reason, the bytes carried each way so far and how fast they move now ("Client to target
// 1.2 MB at 340 KB/s; target to client 340 KB, idle"), and the rate limit where there is one:
// what the pair's row tells when asked.
QString PairDescription(const CPairFacts &facts);
