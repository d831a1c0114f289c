/*
 * Gathers the host's IPv4 addresses from two sources kept behind replaceable function pointers:
 * getifaddrs for the interfaces, read at once, and a Qt lookup of the host's own name, answered
 * later through the event loop. MergeLocalAddresses puts non-loopback addresses before loopback
 * ones and keeps each address once. The testing setter swaps either source, and nullptr restores
 * the real one.
 */
#include "platform/host_addresses.h"

#include <QHostAddress>
#include <QHostInfo>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

QString DottedText(const sockaddr *pAddress)
{
    // On failure the text is empty, which ListInterfaces skips.
    char text[INET_ADDRSTRLEN] = {};
    const auto *pIPv4 = reinterpret_cast<const sockaddr_in *>(pAddress);
    return ::inet_ntop(AF_INET, &pIPv4->sin_addr, text, sizeof text) ? QString::fromLatin1(text)
                                                                     : QString();
}

// The system's resolver runs on Qt's lookup threads; its answer comes back through the event
// loop.
void ResolveOwnName(QObject *pContext, OwnNameAnswer answer)
{
    QHostInfo::lookupHost(QHostInfo::localHostName(), pContext,
                          [answer = std::move(answer)](const QHostInfo &info) {
                              QStringList resolved;
                              for (const QHostAddress &address : info.addresses()) {
                                  // IPv6 answers are dropped; a name that does not resolve gives
                                  // an empty list.
                                  if (address.protocol() == QAbstractSocket::IPv4Protocol)
                                      resolved.append(address.toString());
                              }
                              answer(resolved);
                          });
}

std::vector<InterfaceAddress> ListInterfaces()
{
    ifaddrs *pList = nullptr;
    if (::getifaddrs(&pList) != 0)
        return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs *p = pList; p != nullptr; p = p->ifa_next) {
        // Entries with no address or a non-IPv4 one are skipped; interfaces that are down are kept
        // with bUp false and left out at the merge.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        const QString strAddress = DottedText(p->ifa_addr);
        if (!strAddress.isEmpty())
            addresses.push_back({strAddress, (p->ifa_flags & IFF_UP) != 0});
    }
    ::freeifaddrs(pList);
    return addresses;
}

OwnNameLookup g_pLookup = ResolveOwnName;
std::vector<InterfaceAddress> (*g_pInterfaces)() = ListInterfaces;

bool IsLoopback(const QString &strAddress)
{
    in_addr addr = {};
    return ::inet_pton(AF_INET, strAddress.toLatin1().constData(), &addr) == 1 &&
           (ntohl(addr.s_addr) >> 24) == 127;
}

}  // namespace

std::vector<InterfaceAddress> InterfaceIPv4Addresses()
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
    for (const bool bLoopback : {false, true}) {
        // The cast gives both pointers one type, so the braced list can deduce its element type.
        for (const QStringList *pSource : {&resolved, static_cast<const QStringList *>(&up)}) {
            for (const QString &strAddress : *pSource) {
                if (IsLoopback(strAddress) == bLoopback && !merged.contains(strAddress))
                    merged.append(strAddress);
            }
        }
    }
    return merged;
}

void SetLocalAddressSourcesForTesting(OwnNameLookup lookup,
                                      std::vector<InterfaceAddress> (*interfaces)())
{
    g_pLookup = lookup ? lookup : ResolveOwnName;
    g_pInterfaces = interfaces ? interfaces : ListInterfaces;
}
