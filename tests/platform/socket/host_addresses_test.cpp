/*
 * Checks MergeLocalAddresses, which joins the addresses the host name resolves to with the
 * interfaces' addresses. Fixed cases pin down the order (non-loopback addresses first, loopback
 * ones last), that each address appears once, and that addresses of interfaces that are down are
 * left out. A last case runs it on this host's real interfaces.
 */
#include "platform/socket/host_addresses.h"

#include <gtest/gtest.h>

namespace {

struct Host
{
    QStringList resolved;
    std::vector<InterfaceAddress> interfaces;
};

TEST(HostAddressesTest, NetworkAddressesFirstThenLoopbackOnesEachOnce)
{
    const InterfaceAddress lo = {"127.0.0.1", true};
    const struct
    {
        const char *host;
        Host given;
        QStringList expected;
    } kCases[] = {
        {"Debian: the name maps to 127.0.1.1",
         {{"127.0.1.1"}, {lo, {"10.0.2.15", true}}},
         {"10.0.2.15", "127.0.1.1", "127.0.0.1"}},
        {"two network interfaces, the name resolves to one",
         {{"192.168.1.20"}, {lo, {"192.168.1.20", true}, {"10.1.2.3", true}}},
         {"192.168.1.20", "10.1.2.3", "127.0.0.1"}},
        {"the same address from both sources and twice from the resolver",
         {{"127.0.0.1", "192.168.1.20", "192.168.1.20"}, {lo, {"192.168.1.20", true}}},
         {"192.168.1.20", "127.0.0.1"}},
        {"an interface that is down",
         {{"127.0.1.1"}, {lo, {"10.0.0.5", false}}},
         {"127.0.1.1", "127.0.0.1"}},
        {"a name that does not resolve", {{}, {lo, {"10.0.0.5", true}}}, {"10.0.0.5", "127.0.0.1"}},
        {"no network at all", {{}, {}}, {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(MergeLocalAddresses(c.given.resolved, c.given.interfaces), c.expected);
    }
}

TEST(HostAddressesTest, ThisHostHasALoopbackAddressAtLeast)
{
    // The real sources: every Linux host has its loopback interface up.
    const QStringList addresses = MergeLocalAddresses({}, InterfaceAddresses());
    EXPECT_TRUE(addresses.contains("127.0.0.1")) << addresses.join(' ').toStdString();
}

}  // namespace
