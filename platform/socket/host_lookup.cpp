/*
 * Gives HostLookup's calls on top of CHostAnswer, through a pair of function pointers that tests
 * may replace. Start and Cancel forward to whatever SetForTesting last set.
 */
#include "platform/socket/host_lookup.h"

#include "platform/socket/host_answer.h"
#include "platform/socket/socket_api.h"

namespace HostLookup {
namespace {

int RealStart(const QString &strName, QObject *pContext, Answer answer)
{
    return CHostAnswer::Ask(strName, pContext,
                            [answer = std::move(answer)](const std::vector<CSockAddr> &addresses) {
                                // An empty answer, from a name with no addresses or a failed
                                // lookup, reports WSAHOST_NOT_FOUND; any address gives 0.
                                answer(addresses.empty() ? WSAHOST_NOT_FOUND : 0, addresses);
                            });
}

void RealCancel(int nLookupId)
{
    CHostAnswer::Cancel(nLookupId);
}

StartFn g_pStart = RealStart;
CancelFn g_pCancel = RealCancel;

}  // namespace

int Start(const QString &strName, QObject *pContext, Answer answer)
{
    return g_pStart(strName, pContext, std::move(answer));
}

void Cancel(int nLookupId)
{
    g_pCancel(nLookupId);
}

void SetForTesting(StartFn start, CancelFn cancel)
{
    // Each pointer is restored on its own, so a nullptr for one keeps the other replaced.
    g_pStart = start ? start : RealStart;
    g_pCancel = cancel ? cancel : RealCancel;
}

}  // namespace HostLookup
