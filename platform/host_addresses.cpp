#include "platform/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

QString DottedText(const sockaddr *pAddress)
{
    char text[INET_ADDRSTRLEN] = {};
    const auto *pIPv4 = reinterpret_cast<const sockaddr_in *>(pAddress);
    return ::inet_ntop(AF_INET, &pIPv4->sin_addr, text, sizeof text) ? QString::fromLatin1(text)
                                                                     : QString();
}

QStringList ResolveOwnName()
{
    char name[255] = {};
    if (::gethostname(name, sizeof name) != 0)
        return {};
    name[sizeof name - 1] = '\0';

    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo *pResult = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &pResult) != 0)
        return {};
    QStringList addresses;
    for (const addrinfo *p = pResult; p != nullptr; p = p->ai_next) {
        const QString strAddress = DottedText(p->ai_addr);
        if (!strAddress.isEmpty())
            addresses.append(strAddress);
    }
    ::freeaddrinfo(pResult);
    return addresses;
}

std::vector<InterfaceAddress> ListInterfaces()
{
    ifaddrs *pList = nullptr;
    if (::getifaddrs(&pList) != 0)
        return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs *p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        const QString strAddress = DottedText(p->ifa_addr);
        if (!strAddress.isEmpty())
            addresses.push_back({strAddress, (p->ifa_flags & IFF_UP) != 0});
    }
    ::freeifaddrs(pList);
    return addresses;
}

QStringList (*g_pResolver)() = ResolveOwnName;
std::vector<InterfaceAddress> (*g_pInterfaces)() = ListInterfaces;

bool IsLoopback(const QString &strAddress)
{
    in_addr addr = {};
    return ::inet_pton(AF_INET, strAddress.toLatin1().constData(), &addr) == 1 &&
           (ntohl(addr.s_addr) >> 24) == 127;
}

// The ordering of LocalIPv4Addresses, for two given sources.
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
        for (const QStringList *pSource : {&resolved, static_cast<const QStringList *>(&up)}) {
            for (const QString &strAddress : *pSource) {
                if (IsLoopback(strAddress) == bLoopback && !merged.contains(strAddress))
                    merged.append(strAddress);
            }
        }
    }
    return merged;
}

}  // namespace

QStringList LocalIPv4Addresses()
{
    return MergeLocalAddresses(g_pResolver(), g_pInterfaces());
}

void SetLocalAddressSourcesForTesting(QStringList (*resolver)(),
                                      std::vector<InterfaceAddress> (*interfaces)())
{
    g_pResolver = resolver ? resolver : ResolveOwnName;
    g_pInterfaces = interfaces ? interfaces : ListInterfaces;
}
