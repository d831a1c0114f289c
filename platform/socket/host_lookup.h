#pragma once

#include "platform/socket/sock_addr.h"

#include <QString>
#include <functional>
#include <vector>

class QObject;

// Looks up the addresses of a host name without holding the GUI thread: the system's resolver
// runs on Qt's own lookup threads, and the answer comes back through the event loop.
namespace HostLookup {

// nError is 0 with the name's addresses of both families in the resolver's order (their ports
// 0), or WSAHOST_NOT_FOUND when the name has none.
using Answer = std::function<void(int nError, const std::vector<CSockAddr> &addresses)>;

// Starts looking up strName. answer runs on the GUI thread, once, unless the lookup is cancelled
// or pContext is destroyed first. Returns an id for Cancel.
int Start(const QString &strName, QObject *pContext, Answer answer);
// Cancels a lookup: its answer never runs. Nothing for an id that has answered already.
void Cancel(int nLookupId);

// Replaces the lookup (tests: a resolver that never answers, or answers when told). Passing
// nullptr for both restores the real one.
using StartFn = int (*)(const QString &strName, QObject *pContext, Answer answer);
using CancelFn = void (*)(int nLookupId);
void SetForTesting(StartFn start, CancelFn cancel);

}  // namespace HostLookup
