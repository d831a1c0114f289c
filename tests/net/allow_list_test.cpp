#include "net/allow_list.h"
#include "net/connection_log.h"
#include "net/refusal_log.h"
#include "platform/socket/socket_queue.h"
#include "tests/event_wait.h"
#include "tests/log_capture.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

namespace {

TEST(AllowListTest, AddressesAndRangesOfBothFamilies)
{
    // A list, a client's address, and whether the client may connect.
    struct
    {
        const char *list;
        const char *client;
        bool bAllowed;
    } const kCases[] = {
        {"", "203.0.113.9", true},
        {"", "2001:db8::9", true},
        {"10.0.0.7", "10.0.0.7", true},
        {"10.0.0.7", "10.0.0.8", false},
        {"10.0.0.7/32", "10.0.0.7", true},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.77/24", "192.168.1.3", true},  // bits past the prefix are not looked at
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "::1", false},  // every IPv4 client, no IPv6 one
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"::1/128", "::2", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::/0", "2001:db8::1", true},
        {"::/0", "10.0.0.1", false},
        {"127.0.0.0/8", "::ffff:127.0.0.2", true},  // a client of a listener on both families
        {"::ffff:127.0.0.0/104", "127.0.0.9", true},
        {"::ffff:127.0.0.0/104", "::ffff:127.0.0.9", true},  // as a client of All interfaces
        {"::/0", "::ffff:127.0.0.9", false},
        {"10.0.0.7, ::1  192.168.1.0/24", "192.168.1.5", true},
        {"10.0.0.7,,::1", "::1", true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.client);
        CAllowList list;
        QString strBad;
        ASSERT_TRUE(list.Parse(QString::fromLatin1(c.list), strBad)) << strBad.toStdString();
        CSockAddr client;
        ASSERT_TRUE(CSockAddr::Parse(QString::fromLatin1(c.client), 5000, client));
        EXPECT_EQ(list.Allows(client), c.bAllowed);
    }
}

TEST(AllowListTest, EntryWithAZoneHoldsOnlyAddressesOfItsZone)
{
    // fe80::1 arriving on loopback (index 1) or on another link (index 2, whatever its name).
    CSockAddr onLoopback, onAnother, unzoned;
    ASSERT_TRUE(CSockAddr::Parse("fe80::1%1", 5000, onLoopback));
    ASSERT_TRUE(CSockAddr::Parse("fe80::1%2", 5000, onAnother));
    ASSERT_TRUE(CSockAddr::Parse("fe80::1", 5000, unzoned));
    struct
    {
        const char *list;
        bool bLoopback, bAnother;
    } const kCases[] = {
        {"fe80::1%lo", true, false},   {"fe80::1%1", true, false},
        {"fe80::%lo/64", true, false}, {"fe80::1", true, true},  // no zone: on any link
        {"fe80::/10", true, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.list);
        CAllowList list;
        QString strBad;
        ASSERT_TRUE(list.Parse(QString::fromLatin1(c.list), strBad)) << strBad.toStdString();
        EXPECT_EQ(list.Allows(onLoopback), c.bLoopback);
        EXPECT_EQ(list.Allows(onAnother), c.bAnother);
        EXPECT_EQ(list.Allows(unzoned), c.bAnother);
    }
}

TEST(AllowListTest, TextThatDoesNotParseNamesItsEntryAndChangesNothing)
{
    using Fault = CAllowList::Fault;
    constexpr Fault kNeither = Fault::NotAnEntry;
    struct
    {
        const char *list;
        const char *bad;
        Fault fault;
    } const kCases[] = {
        {"10.0.0.1, intranet", "intranet", kNeither},
        {"10.0.0.0/33", "10.0.0.0/33", kNeither},
        {"::1/129", "::1/129", kNeither},
        {"10.0.0.0/", "10.0.0.0/", kNeither},
        {"10.0.0.0/-1", "10.0.0.0/-1", kNeither},
        {"10.0.0.0/+8", "10.0.0.0/+8", kNeither},
        {"10.0.0.0/8x", "10.0.0.0/8x", kNeither},
        {"10.0.0.1;10.0.0.2", "10.0.0.1;10.0.0.2", kNeither},
        {"/24", "/24", kNeither},
        {"::ffff:10.0.0.0/95", "::ffff:10.0.0.0/95", kNeither},
        {"2001:db8::1%lo", "2001:db8::1%lo", Fault::ZoneNotLinkLocal},
        {"::1%1", "::1%1", Fault::ZoneNotLinkLocal},
        {"[127.0.0.1]", "[127.0.0.1]", Fault::IPv4InBrackets},
        {"[10.0.0.0]/8", "[10.0.0.0]/8", Fault::IPv4InBrackets},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.list);
        CAllowList list;
        QString strBad;
        Fault fault = Fault::None;
        ASSERT_TRUE(list.Parse("10.9.9.9", strBad));
        EXPECT_FALSE(list.Parse(QString::fromLatin1(c.list), strBad, &fault));
        EXPECT_EQ(strBad, QString::fromLatin1(c.bad));
        EXPECT_EQ(fault, c.fault);
        CSockAddr kept;
        CSockAddr::Parse("10.9.9.9", 0, kept);
        EXPECT_TRUE(list.Allows(kept)) << "the list is as it was";
    }
}

std::int64_t g_nNowMs = 0;

// The refusal log on a clock the test moves.
class RefusalLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CRefusalLog::s_clock.SetForTesting([] { return g_nNowMs; });
    }
    void TearDown() override { CRefusalLog::s_clock.Restore(); }
};

TEST_F(RefusalLogTest, AFewLinesAWindowAndThenTheCountOfThoseLeftOut)
{
    LogCapture log;
    QLoggingCategory::setFilterRules("ferrolink.connections.info=true");
    CSockAddr client;
    CSockAddr::Parse("::1", 40000, client);
    {
        CRefusalLog refusals;
        g_nNowMs = 0;
        for (int i = 0; i < 200; ++i)
            refusals.Refused(client);
        EXPECT_EQ(log.m_lines.size(), CRefusalLog::kLinesPerWindow);
        EXPECT_EQ(log.m_lines.front(), "[::1]:40000 refused: not among the allowed clients");

        // The next window: first the count of those left out, then lines again.
        g_nNowMs = CRefusalLog::kWindowMs;
        refusals.Refused(client);
        ASSERT_EQ(log.m_lines.size(), CRefusalLog::kLinesPerWindow + 2);
        EXPECT_EQ(log.m_lines[CRefusalLog::kLinesPerWindow],
                  QStringLiteral("%1 more clients refused, not logged one by one")
                      .arg(200 - CRefusalLog::kLinesPerWindow));

        // A flood that stops has its count told by the window's timer.
        for (int i = 0; i < 10; ++i)
            refusals.Refused(client);
        const QString last = QStringLiteral("6 more clients refused, not logged one by one");
        EXPECT_TRUE(RunUntil([&] { return log.m_lines.last() == last; }, std::chrono::seconds(5)));
    }
}

}  // namespace
