/*
 * Checks how CSockAddr parses address text and writes it back, and which texts IsHostName takes
 * for a host name. Each row of the first table gives the family Parse must yield (AF_UNSPEC when
 * the text is no address), the address text and the endpoint with port 80. Then plain and
 * IPv4-mapped forms of one address are compared.
 */
#include "platform/socket/sock_addr.h"

#include <gtest/gtest.h>

namespace {

TEST(SockAddrTest, TextFormsOfBothFamilies)
{
    // What is typed or reported, and how it is written back: dotted IPv4, RFC 5952 IPv6 (lower
    // case, the longest run of zero groups shortened), an IPv4 client of a listener on both
    // families as the IPv4 address it is, and "[v6]:port".
    struct
    {
        const char *typed;
        int nFamily;  // AF_UNSPEC: not an address
        const char *written;
        const char *endpoint;  // with port 80
    } const kCases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1:80"},
        {"::1", AF_INET6, "::1", "[::1]:80"},
        {"[::1]", AF_INET6, "::1", "[::1]:80"},
        {"2001:DB8:0:0:0:0:0:1", AF_INET6, "2001:db8::1", "[2001:db8::1]:80"},
        {"2001:db8:0:0:1:0:0:1", AF_INET6, "2001:db8::1:0:0:1", "[2001:db8::1:0:0:1]:80"},
        {"::ffff:10.0.0.1", AF_INET, "10.0.0.1", "10.0.0.1:80"},
        {"fe80::1%lo", AF_INET6, "fe80::1%lo", "[fe80::1%lo]:80"},
        {"fe80::1%1", AF_INET6, "fe80::1%lo", "[fe80::1%lo]:80"},
        {"::", AF_INET6, "::", "[::]:80"},
        {"0.0.0.0", AF_INET, "0.0.0.0", "0.0.0.0:80"},
        {"127.1", AF_UNSPEC, "", ""},
        {"localhost", AF_UNSPEC, "", ""},
        {"[127.0.0.1]", AF_INET, "127.0.0.1", "127.0.0.1:80"},
        {"::1%", AF_UNSPEC, "", ""},
        {"fe80::1%no-such-interface", AF_UNSPEC, "", ""},
        {"", AF_UNSPEC, "", ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.typed);
        CSockAddr address;
        // Parse succeeds exactly for rows with a family. On failure the rows expect AF_UNSPEC and
        // empty text, so "127.1" and "localhost" yield no address at all.
        EXPECT_EQ(CSockAddr::Parse(QString::fromLatin1(c.typed), 80, address),
                  c.nFamily != AF_UNSPEC);
        EXPECT_EQ(address.Family(), c.nFamily);
        EXPECT_EQ(address.AddressText(), QString::fromLatin1(c.written));
        // EndpointText is asked only of a parsed address. For example, "fe80::1%1" gives
        // "[fe80::1%lo]:80", with the numeric zone written as its interface name.
        EXPECT_EQ(address.IsEmpty() ? QString() : address.EndpointText(),
                  QString::fromLatin1(c.endpoint));
    }
}

TEST(SockAddrTest, MappedIPv4IsTheSameAddressAsPlainIPv4)
{
    CSockAddr plain, mapped, other;
    ASSERT_TRUE(CSockAddr::Parse("127.0.0.1", 80, plain));
    ASSERT_TRUE(CSockAddr::Parse("::ffff:127.0.0.1", 80, mapped));
    ASSERT_TRUE(CSockAddr::Parse("::1", 80, other));
    EXPECT_TRUE(plain == mapped);
    EXPECT_TRUE(plain.SameAddress(plain.AsFamily(AF_INET6)));
    // The IPv4 address put into IPv6 form has the full length of a sockaddr_in6, and it still
    // counts as the same address.
    EXPECT_EQ(plain.AsFamily(AF_INET6).Length(), sizeof(sockaddr_in6)) << "for an IPv6 socket";
    EXPECT_FALSE(plain.SameAddress(other));
    EXPECT_TRUE(mapped.IsLoopback() && other.IsLoopback());
}

TEST(SockAddrTest, HostNames)
{
    struct
    {
        const char *text;
        bool bName;
    } const kCases[] = {
        {"localhost", true},        {"intranet.example.", true},
        {"a-b_c.example", true},    {"", false},
        {"exa mple", false},        {"-lead", false},
        {"trail-", false},          {"a..b", false},
        {"ünicode.example", false}, {"[::1]", false},
        {"host:80", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsHostName(QString::fromUtf8(c.text)), c.bName);
    }
    // A label of 63 characters is a host name and one of 64 is not. Above, a trailing dot and an
    // underscore pass, while a leading or trailing hyphen and an empty label fail.
    EXPECT_TRUE(IsHostName(QString(63, 'a')));
    EXPECT_FALSE(IsHostName(QString(64, 'a')));
}

}  // namespace
