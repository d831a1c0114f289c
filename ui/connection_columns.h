#pragma once

#include "net/pair_facts.h"

#include <functional>
#include <optional>

class CClientSocket;
class CListCtrl;

// How the connection table looks: its columns, and what a row tells when asked.
namespace ConnectionColumns {

// The facts of the pair behind a row, if it is still registered; none for a pair that has gone.
// The pair is only compared, never followed, until it is found
// (CListenSocket::RegisteredPairFacts).
using FactsOf = std::function<std::optional<CPairFacts>(const CClientSocket *pPair)>;

// Once, while the window is initialised: exactly grid lines, full-row selection and flat scroll
// bars, the four columns sharing the client width 3:2:2:3 (signed 32-bit arithmetic,
// truncated), and each row's tooltip and accessible description: its pair's reason and the
// bytes it has carried (PairDescription), made from what factsOf gives; none where it gives none.
void SetUp(CListCtrl &table, FactsOf factsOf);

}  // namespace ConnectionColumns
