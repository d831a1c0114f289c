/*
 * Builds the PROXY header bytes for one target connection from the client's and the destination's
 * addresses. The helpers turn an address into its raw bytes, its text, or a port's two bytes.
 * ProxyHeaderBytes chooses between the version 1 text layout and the version 2 binary one. It
 * writes the unknown form when the two addresses are not both IPv4 or both IPv6.
 */
#include "net/proxy_header.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// The address bytes of an IPv4 (4) or IPv6 (16) address, mapped IPv4 taken as IPv4.
QByteArray AddressBytes(const CSockAddr &address)
{
    // AsFamily(AF_INET) comes first so that a mapped address yields its 4 IPv4 bytes; anything
    // still not IPv4 afterwards is read as IPv6.
    const CSockAddr plain = address.AsFamily(AF_INET);
    if (plain.Get()->sa_family == AF_INET) {
        const auto *pIPv4 = reinterpret_cast<const sockaddr_in *>(plain.Get());
        return QByteArray(reinterpret_cast<const char *>(&pIPv4->sin_addr), 4);
    }
    const auto *pIPv6 = reinterpret_cast<const sockaddr_in6 *>(plain.Get());
    return QByteArray(reinterpret_cast<const char *>(&pIPv6->sin6_addr), 16);
}

// The address as version 1 writes it: dotted IPv4, or IPv6 as inet_ntop writes it, no zone.
QByteArray AddressLine(const CSockAddr &address)
{
    const QByteArray bytes = AddressBytes(address);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.constData(), text, sizeof text);
    return QByteArray(text);
}

void AppendPort(QByteArray &rBytes, std::uint16_t nPort)
{
    // High byte first: port 8080 (0x1F90) appends 0x1F, then 0x90.
    rBytes.append(static_cast<char>(nPort >> 8));
    rBytes.append(static_cast<char>(nPort & 0xFF));
}

}  // namespace

QByteArray ProxyHeaderBytes(CForwardOptions::ProxyHeader header, const CSockAddr &client,
                            const CSockAddr &destination)
{
    const int nFamily = client.Family();
    // Both addresses must be IPv4, or both IPv6; any other mix gives the unknown form of either
    // version.
    const bool bKnown =
        (nFamily == AF_INET || nFamily == AF_INET6) && destination.Family() == nFamily;
    switch (header) {
    case CForwardOptions::ProxyHeader::None:
        return QByteArray();
    case CForwardOptions::ProxyHeader::V1: {
        if (!bKnown)
            return QByteArrayLiteral("PROXY UNKNOWN\r\n");
        QByteArray line = nFamily == AF_INET ? QByteArrayLiteral("PROXY TCP4 ")
                                             : QByteArrayLiteral("PROXY TCP6 ");
        line += AddressLine(client) + ' ' + AddressLine(destination) + ' ' +
                QByteArray::number(client.Port()) + ' ' + QByteArray::number(destination.Port()) +
                "\r\n";
        Q_ASSERT(line.size() <= 107);  // the longest line the protocol allows
        return line;
    }
    case CForwardOptions::ProxyHeader::V2: {
        static constexpr char kSignature[] = "\r\n\r\n\0\r\nQUIT\n";
        // sizeof less one leaves out the literal's closing zero; the zero byte inside the
        // signature stays, since the length is given explicitly.
        QByteArray bytes(kSignature, sizeof kSignature - 1);
        bytes.append(static_cast<char>(0x21));  // version 2, PROXY
        if (!bKnown) {
            bytes.append(static_cast<char>(0x00));  // unspecified family, no addresses
            AppendPort(bytes, 0);
            return bytes;
        }
        bytes.append(static_cast<char>(nFamily == AF_INET ? 0x11 : 0x21));  // TCP over the family
        const QByteArray source = AddressBytes(client);
        const QByteArray target = AddressBytes(destination);
        // The length counts both addresses and both ports: 4+4+4 = 12 for IPv4, 16+16+4 = 36 for
        // IPv6.
        AppendPort(bytes, static_cast<std::uint16_t>(source.size() + target.size() + 4));
        bytes += source + target;
        AppendPort(bytes, client.Port());
        AppendPort(bytes, destination.Port());
        return bytes;
    }
    }
    return QByteArray();
}
