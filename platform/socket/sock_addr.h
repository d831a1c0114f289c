#pragma once

#include <QString>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 or IPv6 socket address (an address and a port), as the system's sockaddr_storage with
// its length, and the one pair of text forms for both families: dotted IPv4, RFC 5952 IPv6 (a
// link-local one with its zone, "fe80::1%eth0"), and "[v6]:port" where a port follows. An IPv4
// address that comes mapped into IPv6 (a client of a listener on both families) is taken and
// shown as the IPv4 address it is. A plain value.
class CSockAddr
{
public:
    // No address (AF_UNSPEC).
    CSockAddr() = default;
    // The address in *pAddress, nLength bytes of it; none for a family other than the two.
    CSockAddr(const sockaddr *pAddress, socklen_t nLength);

    // Address text, without a name lookup: dotted IPv4 (four decimal numbers), or IPv6 in any
    // of its forms, with or without brackets, with "%zone" (an interface name or number) where it
    // needs one. The port is nPort. False, rAddress unchanged, for any other text.
    static bool Parse(const QString &strText, std::uint16_t nPort, CSockAddr &rAddress);
    // The unspecified address of the family: 0.0.0.0, or :: (AF_INET6).
    static CSockAddr Any(int nFamily, std::uint16_t nPort = 0);
    // The address a socket is bound to (getsockname), or that of its peer (getpeername). False,
    // with errno set, when the system gives none.
    static bool LocalOf(int hSocket, CSockAddr &rAddress);
    static bool PeerOf(int hSocket, CSockAddr &rAddress);

    // AF_INET, AF_INET6, or AF_UNSPEC for none. A mapped IPv4 address is AF_INET.
    int Family() const;
    bool IsEmpty() const { return m_nLength == 0; }
    bool IsIPv4() const { return Family() == AF_INET; }
    bool IsIPv6() const { return Family() == AF_INET6; }
    // 0.0.0.0 or ::.
    bool IsAny() const;
    // 127.0.0.0/8 or ::1.
    bool IsLoopback() const;
    // fe80::/10, which needs its zone to be reached.
    bool IsLinkLocal() const;
    // The zone of an IPv6 address (an interface's index); 0 for none, and for IPv4.
    std::uint32_t ScopeId() const;

    std::uint16_t Port() const;  // host order
    void SetPort(std::uint16_t nPort);

    // The same address as family nFamily would name it: an IPv4 address mapped into IPv6 for
    // an AF_INET6 socket (::ffff:a.b.c.d), a mapped one back to IPv4 for AF_INET; else as it is.
    CSockAddr AsFamily(int nFamily) const;

    const sockaddr *Get() const { return reinterpret_cast<const sockaddr *>(&m_storage); }
    socklen_t Length() const { return m_nLength; }

    // The same address, mapped IPv4 taken as IPv4; ports not compared.
    bool SameAddress(const CSockAddr &other) const;
    // The same address and port.
    bool operator==(const CSockAddr &other) const;

    // "192.0.2.1", "2001:db8::1", "fe80::1%eth0"; empty for none.
    QString AddressText() const;
    // "192.0.2.1:80", "[2001:db8::1]:80".
    QString EndpointText() const;

private:
    // The IPv4 address inside a mapped IPv6 one; false for any other.
    bool MappedIPv4(in_addr &rAddress) const;

    sockaddr_storage m_storage = {};
    socklen_t m_nLength = 0;
};

// "address:port", "[v6]:port" for IPv6 text (anything with a colon in it).
QString EndpointText(const QString &strAddress, std::uint32_t nPort);

// True for text that can name a host: dot-separated labels of letters, digits, '-' and '_'
// (not starting or ending with '-'), each 1 to 63 characters long, 253 in all, with an optional
// final dot. Whether it resolves is the resolver's to say.
bool IsHostName(const QString &strText);
// Why strText is taken neither as an address nor as a host name, for the messages that refuse
// it: "\"exa mple\" is neither an IPv4 or IPv6 address nor a host name" (no final stop).
QString NotAnAddressNorAHostName(const QString &strText);
