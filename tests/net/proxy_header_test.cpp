#include "net/forward_options.h"
#include "net/proxy_header.h"
#include "net/token_bucket.h"

#include <gtest/gtest.h>

namespace {

CSockAddr Address(const char *text, std::uint16_t nPort)
{
    CSockAddr address;
    EXPECT_TRUE(CSockAddr::Parse(QString::fromLatin1(text), nPort, address)) << text;
    return address;
}

TEST(ProxyHeaderTest, VersionOneLinesAsThePublishedExamples)
{
    using enum CForwardOptions::ProxyHeader;
    struct
    {
        const char *client;
        std::uint16_t nClientPort;
        const char *destination;
        std::uint16_t nDestinationPort;
        const char *line;
    } const kCases[] = {
        {"192.168.0.1", 56324, "192.168.0.11", 443,
         "PROXY TCP4 192.168.0.1 192.168.0.11 56324 443\r\n"},
        // The longest lines of each family: 56 and 104 bytes.
        {"255.255.255.255", 65535, "255.255.255.255", 65535,
         "PROXY TCP4 255.255.255.255 255.255.255.255 65535 65535\r\n"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535,
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535,
         "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n"},
        {"2001:db8::1", 51234, "2001:db8::80", 80,
         "PROXY TCP6 2001:db8::1 2001:db8::80 51234 80\r\n"},
        // A client of a listener on both families, mapped into IPv6, is the IPv4 client it is.
        {"::ffff:127.0.0.1", 40000, "::ffff:127.0.0.1", 8080,
         "PROXY TCP4 127.0.0.1 127.0.0.1 40000 8080\r\n"},
        // A zone is the forwarder's own, and has no place in the line.
        {"fe80::1%1", 40000, "fe80::2%1", 8080, "PROXY TCP6 fe80::1 fe80::2 40000 8080\r\n"},
        // Two families: the target takes the connection's own addresses.
        {"127.0.0.1", 40000, "::1", 8080, "PROXY UNKNOWN\r\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.line);
        const QByteArray line = ProxyHeaderBytes(V1, Address(c.client, c.nClientPort),
                                                 Address(c.destination, c.nDestinationPort));
        EXPECT_EQ(line.toStdString(), c.line);
        EXPECT_LE(line.size(), 107);
    }
    EXPECT_TRUE(ProxyHeaderBytes(None, Address("127.0.0.1", 1), Address("127.0.0.1", 2)).isEmpty());
}

TEST(ProxyHeaderTest, VersionTwoBytes)
{
    using enum CForwardOptions::ProxyHeader;
    const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);
    struct
    {
        const char *client;
        std::uint16_t nClientPort;
        const char *destination;
        std::uint16_t nDestinationPort;
        std::string rest;  // after the signature
    } const kCases[] = {
        {"192.168.0.1", 56324, "192.168.0.11", 443,
         std::string("\x21\x11\x00\x0c"
                     "\xc0\xa8\x00\x01"
                     "\xc0\xa8\x00\x0b"
                     "\xdc\x04\x01\xbb",
                     16)},
        {"::ffff:127.0.0.1", 40000, "::ffff:127.0.0.2", 8080,
         std::string("\x21\x11\x00\x0c"
                     "\x7f\x00\x00\x01"
                     "\x7f\x00\x00\x02"
                     "\x9c\x40\x1f\x90",
                     16)},
        {"2001:db8::1", 51234, "::1", 80,
         std::string("\x21\x21\x00\x24"
                     "\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"
                     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"
                     "\xc8\x22\x00\x50",
                     40)},
        {"127.0.0.1", 40000, "::1", 8080, std::string("\x21\x00\x00\x00", 4)},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.client) + " to " + c.destination);
        const QByteArray bytes = ProxyHeaderBytes(V2, Address(c.client, c.nClientPort),
                                                  Address(c.destination, c.nDestinationPort));
        EXPECT_EQ(bytes.toStdString(), kSignature + c.rest);
    }
}

TEST(ForwardOptionsTest, RatesAsTyped)
{
    struct
    {
        const char *typed;
        bool bAccepted;
        std::uint64_t nRate;
    } const kCases[] = {
        {"", true, 0},
        {"  ", true, 0},
        {"1500", true, 1500},
        {" 512k ", true, 512000},
        {"512K", true, 512000},
        {"10M", true, 10000000},
        {"1g", true, 1000000000},
        {"0", false, 0},
        {"0k", false, 0},
        {"k", false, 0},
        {"-5", false, 0},
        {"1.5M", false, 0},
        {"10 M", false, 0},
        {"10MB", false, 0},
        {"ten", false, 0},
        {"9007200G", false, 0},  // 2^53 bytes a second is the most
        {"9007199G", true, std::uint64_t{9007199} * 1000000000},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.typed);
        std::uint64_t nRate = 77;
        EXPECT_EQ(CForwardOptions::ParseRate(QString::fromLatin1(c.typed), nRate), c.bAccepted);
        EXPECT_EQ(nRate, c.bAccepted ? c.nRate : 77u);
        if (c.bAccepted) {
            // What is shown reads back as the same rate.
            std::uint64_t nAgain = 77;
            EXPECT_TRUE(CForwardOptions::ParseRate(CForwardOptions::RateText(nRate), nAgain));
            EXPECT_EQ(nAgain, nRate);
        }
    }
    EXPECT_EQ(CForwardOptions::RateText(10000000), "10M");
    EXPECT_EQ(CForwardOptions::RateText(1536), "1536");
    EXPECT_EQ(CForwardOptions::RateText(1500000), "1500k");
}

std::int64_t g_nNowNs = 0;

TEST(TokenBucketTest, BurstThenTheRate)
{
    CTokenBucket::s_clock.SetForTesting([] { return g_nNowNs; });
    g_nNowNs = 1'000'000'000;
    CTokenBucket bucket(10000);  // 10,000 bytes a second: a burst of 1,000
    EXPECT_EQ(bucket.Burst(), 1000u);
    EXPECT_EQ(bucket.Available(), 1000u);
    bucket.Take(1000);
    EXPECT_EQ(bucket.Available(), 0u);
    EXPECT_EQ(bucket.MsUntil(500), 50);  // half the burst comes in 50 ms
    g_nNowNs += 25'000'000;
    EXPECT_EQ(bucket.Available(), 250u);
    EXPECT_EQ(bucket.MsUntil(500), 25);
    EXPECT_EQ(bucket.MsUntil(100), 0);
    g_nNowNs += 10'000'000'000;  // a long quiet time gives no more than the burst
    EXPECT_EQ(bucket.Available(), 1000u);
    CTokenBucket::s_clock.Restore();
}

}  // namespace
