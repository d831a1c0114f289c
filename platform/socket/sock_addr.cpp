/*
 * Converts between the system's sockaddr forms, CSockAddr values and text. An address holds the
 * bytes of a sockaddr_in or a sockaddr_in6 with m_nLength matching that size, or length 0 for
 * none, and the accessors check for length 0 first. A mapped IPv4 address is turned into plain
 * IPv4 through AsFamily(AF_INET) before it is classified, compared or printed, so both forms of an
 * IPv4 address behave alike. The free helpers below build endpoint text and check host-name syntax
 * for callers that refuse bad input.
 */
#include "platform/socket/sock_addr.h"

#include <QStringList>
#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>

namespace {

const sockaddr_in *AsIPv4(const sockaddr_storage &storage)
{
    return reinterpret_cast<const sockaddr_in *>(&storage);
}

const sockaddr_in6 *AsIPv6(const sockaddr_storage &storage)
{
    return reinterpret_cast<const sockaddr_in6 *>(&storage);
}

}  // namespace

CSockAddr::CSockAddr(const sockaddr *pAddress, socklen_t nLength)
{
    if (pAddress == nullptr)
        return;
    // The stored length is the family's own structure size, never the caller's longer nLength
    // (getsockname may report a whole sockaddr_storage). A shorter or other-family address leaves
    // this one empty.
    if ((pAddress->sa_family == AF_INET && nLength >= sizeof(sockaddr_in)) ||
        (pAddress->sa_family == AF_INET6 && nLength >= sizeof(sockaddr_in6))) {
        m_nLength = pAddress->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(&m_storage, pAddress, m_nLength);
    }
}

bool CSockAddr::Parse(const QString &strText, std::uint16_t nPort, CSockAddr &rAddress)
{
    QByteArray text = strText.toLatin1();
    if (strText.size() != text.size() || text.isEmpty())
        return false;
    if (text.startsWith('[') && text.endsWith(']'))
        text = text.mid(1, text.size() - 2);

    // Built in a fresh local and copied out only on success, so rAddress is untouched whenever
    // false is returned.
    CSockAddr address;
    auto *pIPv4 = reinterpret_cast<sockaddr_in *>(&address.m_storage);
    if (::inet_pton(AF_INET, text.constData(), &pIPv4->sin_addr) == 1) {
        pIPv4->sin_family = AF_INET;
        pIPv4->sin_port = htons(nPort);
        address.m_nLength = sizeof(sockaddr_in);
        rAddress = address;
        return true;
    }
    // IPv6, with a zone after '%' where the address needs one.
    const int nPercent = text.indexOf('%');
    const QByteArray host = nPercent < 0 ? text : text.left(nPercent);
    auto *pIPv6 = reinterpret_cast<sockaddr_in6 *>(&address.m_storage);
    if (::inet_pton(AF_INET6, host.constData(), &pIPv6->sin6_addr) != 1)
        return false;
    // A zone is accepted on any IPv6 address. "fe80::1%2" takes index 2, "fe80::1%eth0" takes the
    // index if_nametoindex gives. "fe80::1%" (empty), an unknown name, or "%0" all give 0 and
    // fail.
    if (nPercent >= 0) {
        const QByteArray zone = text.mid(nPercent + 1);
        bool bNumber = false;
        unsigned nScope = zone.toUInt(&bNumber);
        if (!bNumber)
            nScope = ::if_nametoindex(zone.constData());
        if (zone.isEmpty() || nScope == 0)
            return false;
        pIPv6->sin6_scope_id = nScope;
    }
    pIPv6->sin6_family = AF_INET6;
    pIPv6->sin6_port = htons(nPort);
    address.m_nLength = sizeof(sockaddr_in6);
    rAddress = address;
    return true;
}

std::uint32_t CSockAddr::ScopeId() const
{
    if (Family() != AF_INET6)
        return 0;
    return reinterpret_cast<const sockaddr_in6 *>(&m_storage)->sin6_scope_id;
}

bool CSockAddr::LocalOf(int hSocket, CSockAddr &rAddress)
{
    sockaddr_storage address = {};
    socklen_t nLength = sizeof address;
    if (::getsockname(hSocket, reinterpret_cast<sockaddr *>(&address), &nLength) != 0)
        return false;
    // The constructor keeps only the two families, so a descriptor of another family gives true
    // with an empty address.
    rAddress = CSockAddr(reinterpret_cast<sockaddr *>(&address), nLength);
    return true;
}

bool CSockAddr::PeerOf(int hSocket, CSockAddr &rAddress)
{
    sockaddr_storage address = {};
    socklen_t nLength = sizeof address;
    if (::getpeername(hSocket, reinterpret_cast<sockaddr *>(&address), &nLength) != 0)
        return false;
    rAddress = CSockAddr(reinterpret_cast<sockaddr *>(&address), nLength);
    return true;
}

CSockAddr CSockAddr::Any(int nFamily, std::uint16_t nPort)
{
    CSockAddr address;
    if (nFamily == AF_INET) {
        auto *pIPv4 = reinterpret_cast<sockaddr_in *>(&address.m_storage);
        pIPv4->sin_family = AF_INET;
        pIPv4->sin_addr.s_addr = htonl(INADDR_ANY);
        pIPv4->sin_port = htons(nPort);
        address.m_nLength = sizeof(sockaddr_in);
    } else if (nFamily == AF_INET6) {
        auto *pIPv6 = reinterpret_cast<sockaddr_in6 *>(&address.m_storage);
        pIPv6->sin6_family = AF_INET6;
        pIPv6->sin6_addr = in6addr_any;
        pIPv6->sin6_port = htons(nPort);
        address.m_nLength = sizeof(sockaddr_in6);
    }
    return address;
}

bool CSockAddr::MappedIPv4(in_addr &rAddress) const
{
    if (m_nLength == 0 || m_storage.ss_family != AF_INET6 ||
        !IN6_IS_ADDR_V4MAPPED(&AsIPv6(m_storage)->sin6_addr))
        return false;
    std::memcpy(&rAddress, AsIPv6(m_storage)->sin6_addr.s6_addr + 12, sizeof rAddress);
    return true;
}

int CSockAddr::Family() const
{
    if (m_nLength == 0)
        return AF_UNSPEC;
    in_addr mapped;
    return MappedIPv4(mapped) ? AF_INET : m_storage.ss_family;
}

bool CSockAddr::IsAny() const
{
    const CSockAddr plain = AsFamily(AF_INET);
    if (plain.m_nLength == 0)
        return false;
    if (plain.m_storage.ss_family == AF_INET)
        return AsIPv4(plain.m_storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&AsIPv6(plain.m_storage)->sin6_addr);
}

bool CSockAddr::IsLoopback() const
{
    const CSockAddr plain = AsFamily(AF_INET);
    if (plain.m_nLength == 0)
        return false;
    if (plain.m_storage.ss_family == AF_INET)
        return (ntohl(AsIPv4(plain.m_storage)->sin_addr.s_addr) >> 24) == 127;
    return IN6_IS_ADDR_LOOPBACK(&AsIPv6(plain.m_storage)->sin6_addr);
}

bool CSockAddr::IsLinkLocal() const
{
    // IsIPv6 is false for a mapped address, so only a genuine fe80::/10 address qualifies.
    return IsIPv6() && IN6_IS_ADDR_LINKLOCAL(&AsIPv6(m_storage)->sin6_addr);
}

std::uint16_t CSockAddr::Port() const
{
    if (m_nLength == 0)
        return 0;
    // The stored family picks the layout, so a mapped address reads its port from sin6_port.
    return ntohs(m_storage.ss_family == AF_INET ? AsIPv4(m_storage)->sin_port
                                                : AsIPv6(m_storage)->sin6_port);
}

void CSockAddr::SetPort(std::uint16_t nPort)
{
    if (m_nLength == 0)
        return;
    if (m_storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(&m_storage)->sin_port = htons(nPort);
    else
        reinterpret_cast<sockaddr_in6 *>(&m_storage)->sin6_port = htons(nPort);
}

CSockAddr CSockAddr::AsFamily(int nFamily) const
{
    // The copy comes back unchanged when it is empty, already of nFamily, or cannot be converted
    // (plain IPv6 asked for as AF_INET).
    if (m_nLength == 0 || m_storage.ss_family == nFamily)
        return *this;
    CSockAddr other;
    in_addr mapped;
    if (nFamily == AF_INET && MappedIPv4(mapped)) {
        auto *pIPv4 = reinterpret_cast<sockaddr_in *>(&other.m_storage);
        pIPv4->sin_family = AF_INET;
        pIPv4->sin_addr = mapped;
        pIPv4->sin_port = AsIPv6(m_storage)->sin6_port;
        other.m_nLength = sizeof(sockaddr_in);
        return other;
    }
    // other starts zeroed, so bytes 0 to 9 stay 0 and scope stays 0. Bytes 10 and 11 become 0xff,
    // the last four take the IPv4 address, and the port is copied in network order as it is.
    if (nFamily == AF_INET6 && m_storage.ss_family == AF_INET) {
        auto *pIPv6 = reinterpret_cast<sockaddr_in6 *>(&other.m_storage);
        pIPv6->sin6_family = AF_INET6;
        pIPv6->sin6_addr.s6_addr[10] = 0xff;
        pIPv6->sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(pIPv6->sin6_addr.s6_addr + 12, &AsIPv4(m_storage)->sin_addr, 4);
        pIPv6->sin6_port = AsIPv4(m_storage)->sin_port;
        other.m_nLength = sizeof(sockaddr_in6);
        return other;
    }
    return *this;
}

bool CSockAddr::SameAddress(const CSockAddr &other) const
{
    const CSockAddr a = AsFamily(AF_INET), b = other.AsFamily(AF_INET);
    if (a.m_nLength == 0 || a.m_storage.ss_family != b.m_storage.ss_family ||
        a.m_nLength != b.m_nLength)
        return false;
    if (a.m_storage.ss_family == AF_INET)
        return AsIPv4(a.m_storage)->sin_addr.s_addr == AsIPv4(b.m_storage)->sin_addr.s_addr;
    const sockaddr_in6 *pA = AsIPv6(a.m_storage), *pB = AsIPv6(b.m_storage);
    // The zone counts only for link-local addresses: fe80::1%1 differs from fe80::1%2, while two
    // equal global addresses match whatever their scope ids.
    return std::memcmp(&pA->sin6_addr, &pB->sin6_addr, sizeof pA->sin6_addr) == 0 &&
           (!IN6_IS_ADDR_LINKLOCAL(&pA->sin6_addr) || pA->sin6_scope_id == pB->sin6_scope_id);
}

bool CSockAddr::operator==(const CSockAddr &other) const
{
    return SameAddress(other) && Port() == other.Port();
}

QString CSockAddr::AddressText() const
{
    const CSockAddr plain = AsFamily(AF_INET);
    if (plain.m_nLength == 0)
        return QString();
    // Sized for the longest IPv6 text, with room for an interface name as well.
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
    if (plain.m_storage.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &AsIPv4(plain.m_storage)->sin_addr, text, sizeof text);
        return QString::fromLatin1(text);
    }
    // glibc writes the RFC 5952 form: lower case, no leading zeros, the longest run of zero
    // groups (the first of equal ones, and only a run of two or more) as "::".
    const sockaddr_in6 *pIPv6 = AsIPv6(plain.m_storage);
    ::inet_ntop(AF_INET6, &pIPv6->sin6_addr, text, sizeof text);
    QString strText = QString::fromLatin1(text);
    // A zone is appended for any IPv6 address with a nonzero scope: the interface's name where the
    // index still names one, else the number, as in "fe80::1%3".
    if (pIPv6->sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        strText += QLatin1Char('%') + (::if_indextoname(pIPv6->sin6_scope_id, name)
                                           ? QString::fromLatin1(name)
                                           : QString::number(pIPv6->sin6_scope_id));
    }
    return strText;
}

QString CSockAddr::EndpointText() const
{
    return ::EndpointText(AddressText(), Port());
}

QString EndpointText(const QString &strAddress, std::uint32_t nPort)
{
    // Any colon means IPv6 text: "2001:db8::1" with port 80 gives "[2001:db8::1]:80", while
    // "example" gives "example:80".
    if (strAddress.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(strAddress).arg(nPort);
    return QStringLiteral("%1:%2").arg(strAddress).arg(nPort);
}

bool IsHostName(const QString &strText)
{
    QString strName = strText;
    // One final dot is dropped before the checks, so "example.com." is judged as "example.com" and
    // the 253 limit excludes that dot. "." alone becomes empty and fails.
    if (strName.endsWith(QLatin1Char('.')))
        strName.chop(1);
    if (strName.isEmpty() || strName.size() > 253)
        return false;
    for (const QString &strLabel : strName.split(QLatin1Char('.'))) {
        if (strLabel.isEmpty() || strLabel.size() > 63 || strLabel.startsWith(QLatin1Char('-')) ||
            strLabel.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : strLabel) {
            // Below 128, isLetterOrNumber admits only ASCII letters and digits, so a label with
            // "é" fails.
            if (!(c.unicode() < 128 &&
                  (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))))
                return false;
        }
    }
    return true;
}

QString NotAnAddressNorAHostName(const QString &strText)
{
    // strText is quoted as given, with no escaping of quotes inside it.
    return QStringLiteral("\"%1\" is neither an IPv4 or IPv6 address nor a host name").arg(strText);
}
