/*
 * Resolves a host name to its first IPv4 address through Qt's asynchronous lookup, with start and
 * cancel kept behind function pointers that tests may replace; nullptr restores the real ones.
 * Start returns the lookup's id, which Cancel takes to abort it.
 */
#include "platform/host_lookup.h"

#include "platform/socket_api.h"

#include <QHostAddress>
#include <QHostInfo>
#include <arpa/inet.h>

namespace HostLookup {
namespace {

int RealStart(const QString &strName, QObject *pContext, Answer answer)
{
    return QHostInfo::lookupHost(strName, pContext,
                                 [answer = std::move(answer)](const QHostInfo &info) {
                                     // Only the first IPv4 address answers, as 0. A name with only
                                     // IPv6 addresses, or with none, answers WSAHOST_NOT_FOUND
                                     // with a zeroed address.
                                     for (const QHostAddress &address : info.addresses()) {
                                         bool bIPv4 = false;
                                         const quint32 nAddress = address.toIPv4Address(&bIPv4);
                                         if (bIPv4) {
                                             in_addr found = {};
                                             // toIPv4Address gives host order; in_addr holds
                                             // network order.
                                             found.s_addr = htonl(nAddress);
                                             answer(0, found);
                                             return;
                                         }
                                     }
                                     answer(WSAHOST_NOT_FOUND, in_addr{});
                                 });
}

void RealCancel(int nLookupId)
{
    QHostInfo::abortHostLookup(nLookupId);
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
    g_pStart = start ? start : RealStart;
    g_pCancel = cancel ? cancel : RealCancel;
}

}  // namespace HostLookup
