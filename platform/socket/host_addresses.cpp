/*
 * Gathers the local host's addresses from two sources, the interfaces read through getifaddrs and
 * the resolver's answer for the host's own name, and merges them into the interface lists' order.
 * Both sources sit behind function pointers, so InterfaceAddresses and LookUpOwnName call whatever
 * SetLocalAddressSourcesForTesting last set. MergeLocalAddresses ranks each text with Group and
 * walks the groups in turn, so the group order decides before the source does.
 */
#include "platform/socket/host_addresses.h"

#include "platform/socket/host_answer.h"
#include "platform/socket/sock_addr.h"

#include <QHostInfo>
#include <ifaddrs.h>
#include <net/if.h>

namespace {

// The system's resolver runs on Qt's lookup threads; its answer comes back through the event
// loop.
void ResolveOwnName(QObject *pContext, OwnNameAnswer answer)
{
    // The resolver's addresses are handed on as text, one AddressText each, and an empty answer
    // gives an empty list.
    CHostAnswer::Ask(QHostInfo::localHostName(), pContext,
                     [answer = std::move(answer)](const std::vector<CSockAddr> &addresses) {
                         QStringList resolved;
                         for (const CSockAddr &address : addresses)
                             resolved.append(address.AddressText());
                         answer(resolved);
                     });
}

std::vector<InterfaceAddress> ListInterfaces()
{
    ifaddrs *pList = nullptr;
    // When getifaddrs fails, the host simply shows no interface addresses.
    if (::getifaddrs(&pList) != 0)
        return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs *p = pList; p != nullptr; p = p->ifa_next) {
        // Entries with no address, or of any family but IPv4 and IPv6, are skipped.
        if (p->ifa_addr == nullptr ||
            (p->ifa_addr->sa_family != AF_INET && p->ifa_addr->sa_family != AF_INET6))
            continue;
        // The length given to CSockAddr follows the family, since ifa_addr points at a sockaddr_in
        // or a sockaddr_in6.
        const QString strAddress =
            CSockAddr(p->ifa_addr, p->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
                                                                     : sizeof(sockaddr_in6))
                .AddressText();
        // Interfaces that are down are kept with bUp false; MergeLocalAddresses is what leaves
        // them out.
        if (!strAddress.isEmpty())
            addresses.push_back({strAddress, (p->ifa_flags & IFF_UP) != 0});
    }
    ::freeifaddrs(pList);
    return addresses;
}

OwnNameLookup g_pLookup = ResolveOwnName;
std::vector<InterfaceAddress> (*g_pInterfaces)() = ListInterfaces;

// The group of an address in the lists' order; -1 for text that is no address.
int Group(const QString &strAddress)
{
    CSockAddr address;
    if (!CSockAddr::Parse(strAddress, 0, address))
        return -1;
    if (address.IsIPv4())
        return address.IsLoopback() ? 1 : 0;
    // Link-local is tested before loopback, so every fe80:: address lands in the last group.
    if (address.IsLinkLocal())
        return 4;
    return address.IsLoopback() ? 3 : 2;
}

}  // namespace

std::vector<InterfaceAddress> InterfaceAddresses()
{
    return g_pInterfaces();
}

void LookUpOwnName(QObject *pContext, OwnNameAnswer answer)
{
    g_pLookup(pContext, std::move(answer));
}

QStringList MergeLocalAddresses(const QStringList &resolved,
                                const std::vector<InterfaceAddress> &interfaces)
{
    QStringList up;
    for (const InterfaceAddress &address : interfaces) {
        if (address.bUp)
            up.append(address.strAddress);
    }
    QStringList merged;
    for (int nGroup = 0; nGroup <= 4; ++nGroup) {
        // The cast gives both pointers in the list one type.
        for (const QStringList *pSource : {&resolved, static_cast<const QStringList *>(&up)}) {
            for (const QString &strAddress : *pSource) {
                if (Group(strAddress) == nGroup && !merged.contains(strAddress))
                    merged.append(strAddress);
            }
        }
    }
    return merged;
}

void SetLocalAddressSourcesForTesting(OwnNameLookup lookup,
                                      std::vector<InterfaceAddress> (*interfaces)())
{
    // A nullptr for either source puts that one back to the real function.
    g_pLookup = lookup ? lookup : ResolveOwnName;
    g_pInterfaces = interfaces ? interfaces : ListInterfaces;
}
