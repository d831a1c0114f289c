/*
 * Tests a connection table held in a list control bound to a QTableView, driven through
 * ConnectionTable's row functions and ConnectionColumns' column setup. Row changes show in the
 * list control at once, but the view's model catches up only when the event loop runs, so tests
 * wait with RunUntil before reading it. They check column widths, row order (newest on top),
 * lookups by pair, selection and current row across changes, and which model signals the view gets
 * for each batch. Per-pair tooltip facts come from a lookup function that reads the fixture's map
 * each time it is asked. Separate tests cover LocalTimeNow and FormatTime.
 */
#include "net/connection_table.h"
#include "platform/socket/local_time.h"
#include "platform/window/list_ctrl.h"
#include "tests/event_wait.h"
#include "ui/connection_columns.h"

#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <vector>

namespace {

// A list control bound to a table of its own, with the columns set up at a chosen width. A row's
// facts come from m_facts, by its pair.
class ConnectionTableTest : public ::testing::Test
{
protected:
    void SetUpAtWidth(int nClientWidth)
    {
        // The view's outer width is the client width plus a frame on each side, so the columns
        // share exactly nClientWidth.
        m_widget.resize(nClientWidth + 2 * m_widget.frameWidth(), 300);
        // The list control is bound to the view before the columns are set up; later tests read
        // the same rows through the view's model and selection.
        m_table.SubclassWindow(&m_widget);
        // The lookup runs each time a row's facts are asked for. It reads m_facts then, so a later
        // change to the map shows without any table update.
        ConnectionColumns::SetUp(m_table, [this](const CClientSocket *pPair) {
            const auto found = m_facts.find(pPair);
            // A pair with no entry in m_facts gives nullopt; its row then shows an empty tooltip.
            return found == m_facts.end() ? std::nullopt : std::optional(found->second);
        });
    }

    // Fake connections: the table only compares their addresses.
    CClientSocket *Socket(int n) { return reinterpret_cast<CClientSocket *>(&m_sockets[n]); }

    void AddThreeRows()
    {
        for (int n = 0; n < 3; ++n)
            ConnectionTable::AddRow(m_table, QString("10.0.0.%1").arg(n), QString::number(3000 + n),
                                    "9:5:7", Socket(n));
    }

    QTableView m_widget;
    CListCtrl m_table;
    // Five distinct bytes give five distinct addresses, so Socket(n) is valid for n from 0 to 4.
    char m_sockets[5] = {};
    std::map<const CClientSocket *, CPairFacts> m_facts;
};

TEST_F(ConnectionTableTest, ColumnsShareTheClientWidth3To2To2To3)
{
    SetUpAtWidth(607);
    // The widths split 607 in the ratio 3:2:2:3, truncated: 607*3/10 = 182.1 gives 182, and
    // 607*2/10 = 121.4 gives 121, so the four columns take 606 pixels.
    const int kWidths[] = {182, 121, 121, 182};
    const char *kHeadings[] = {"Client Address", "Client Port", "Status", "Connection Time"};
    ASSERT_EQ(m_table.GetColumnCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_table.GetColumnWidth(i), kWidths[i]) << i;
        EXPECT_EQ(m_table.GetColumnHeading(i), kHeadings[i]) << i;
    }
    EXPECT_TRUE(m_widget.showGrid());
    EXPECT_EQ(m_widget.selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(ConnectionTableTest, NewestRowIsOnTopAndLookupsFollowDeletions)
{
    SetUpAtWidth(607);
    AddThreeRows();
    ASSERT_EQ(m_table.GetItemCount(), 3);
    EXPECT_EQ(m_table.GetItemText(0, 0), "10.0.0.2");
    EXPECT_EQ(m_table.GetItemText(0, 1), "3002");
    EXPECT_EQ(m_table.GetItemText(0, 2), "") << "no status before the first attempt ends";
    EXPECT_EQ(m_table.GetItemText(0, 3), "9:5:7");

    // Socket(1) was added second, so it sits between Socket(2) on top and Socket(0) below.
    EXPECT_EQ(ConnectionTable::FindRow(m_table, Socket(1)), 1);
    ConnectionTable::RemoveRow(m_table, Socket(2));
    // Removing the top row shifts every row below it up by one, and FindRow follows.
    EXPECT_EQ(ConnectionTable::FindRow(m_table, Socket(1)), 0);
    EXPECT_EQ(ConnectionTable::FindRow(m_table, Socket(2)), -1);
    EXPECT_EQ(m_table.GetItemCount(), 2);

    ConnectionTable::RemoveRow(m_table, Socket(2));  // no row: nothing changes
    EXPECT_EQ(m_table.GetItemCount(), 2);

    ConnectionTable::RemoveAll(m_table);
    EXPECT_EQ(m_table.GetItemCount(), 0);
    EXPECT_EQ(ConnectionTable::FindRow(m_table, Socket(0)), -1);
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), -1);
}

TEST_F(ConnectionTableTest, SelectedRowAndStatus)
{
    SetUpAtWidth(607);
    AddThreeRows();
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), -1);
    // Setting the LVIS_SELECTED bit under the same mask selects row 1 in the list control.
    m_table.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), 1);
    m_table.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), 2) << "single selection";

    ConnectionTable::SetStatus(m_table, 2, ConnectionTable::kStatusFailed);
    EXPECT_EQ(m_table.GetItemText(2, 2), "Failed to Connect");
    // A row of -1, the value FindSelectedRow gives when nothing is selected, changes no row's
    // status.
    ConnectionTable::SetStatus(m_table, -1, ConnectionTable::kStatusConnected);
    for (int nRow = 0; nRow < 3; ++nRow)
        EXPECT_NE(m_table.GetItemText(nRow, 2), "Connected");
}

TEST_F(ConnectionTableTest, RowTellsItsPairsFactsAsTheyAreWhenAskedAndNothingForAPairGone)
{
    SetUpAtWidth(607);
    AddThreeRows();  // 10.0.0.2, 10.0.0.1, 10.0.0.0
    CPairFacts facts;
    facts.state = PairState::Disconnected;
    facts.changedAt = QTime(19, 5, 7);
    facts.nBytesToTarget = 812;
    m_facts[Socket(1)] = facts;
    QAbstractItemModel *pShown = m_widget.model();
    // The view's model learns of the rows only once the event loop has run.
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 3; }));
    const auto told = [&](int nRow, int role) {
        return pShown->index(nRow, 2).data(role).toString();
    };
    // The tooltip writes the time with leading zeros, unlike the Connection Time column. The byte
    // count towards the client is 0 because it was never set.
    const QString expected = "Disconnected by the user at 19:05:07\n"
                             "Client to target 812 bytes, idle; target to client 0 bytes, idle";
    EXPECT_EQ(told(1, Qt::ToolTipRole), expected);
    EXPECT_EQ(told(1, Qt::AccessibleDescriptionRole), expected);

    // Asked again after a change, with no update of the table between: what holds now.
    m_facts[Socket(1)].nBytesToClient = 5;
    EXPECT_TRUE(told(1, Qt::ToolTipRole).endsWith("target to client 5 bytes, idle"))
        << told(1, Qt::ToolTipRole).toStdString();

    // A pair the listener no longer has: the row tells nothing.
    m_facts.erase(Socket(1));
    EXPECT_EQ(told(1, Qt::ToolTipRole), "");
    // Row 0 holds Socket(2), which never had facts.
    EXPECT_EQ(told(0, Qt::ToolTipRole), "");
}

TEST_F(ConnectionTableTest, ViewCatchesUpAndTheSelectionStaysWithItsRow)
{
    SetUpAtWidth(607);
    AddThreeRows();
    QAbstractItemModel *pShown = m_widget.model();
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 3; }));
    EXPECT_EQ(pShown->index(0, 0).data().toString(), "10.0.0.2");
    EXPECT_EQ(pShown->headerData(3, Qt::Horizontal).toString(), "Connection Time");

    // The user selects the middle row, 10.0.0.1.
    m_widget.selectionModel()->select(pShown->index(1, 0), QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    // FindSelectedRow sees a selection made in the view, without waiting for the event loop.
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), 1);

    // A new row on top moves it down; the selection goes with it, at once and in the view.
    ConnectionTable::AddRow(m_table, "10.0.0.3", "3003", "9:5:8", Socket(3));
    // The list control reports the moved selection before the view has caught up. The check
    // against the view follows the wait.
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), 2);
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 4; }));
    const QModelIndexList selected = m_widget.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 2);
    EXPECT_EQ(pShown->index(2, 0).data().toString(), "10.0.0.1");

    // Removing the selected row leaves nothing selected.
    ConnectionTable::RemoveRow(m_table, Socket(1));
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), -1);
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 3; }));
    EXPECT_TRUE(m_widget.selectionModel()->selectedRows().isEmpty());
}

// What the view's model tells the view.
struct ModelSignals
{
    // Each spy records its signal from construction on, so only changes made after this point are
    // counted.
    explicit ModelSignals(QAbstractItemModel *pModel)
        : resets(pModel, &QAbstractItemModel::modelReset),
          inserted(pModel, &QAbstractItemModel::rowsInserted),
          removed(pModel, &QAbstractItemModel::rowsRemoved),
          changed(pModel, &QAbstractItemModel::dataChanged)
    {}
    // "first-last" of each signal's rows, in order.
    static std::string Ranges(const QSignalSpy &spy)
    {
        // dataChanged passes a top-left and a bottom-right index, both QModelIndex, and the row of
        // each is taken. rowsInserted and rowsRemoved pass a parent index and then the first and
        // last rows as ints. A change to row 1 reads "1-1".
        QStringList ranges;
        for (const QList<QVariant> &args : spy) {
            if (args[0].canConvert<QModelIndex>() && args[1].canConvert<QModelIndex>())
                ranges << QString("%1-%2")
                              .arg(args[0].value<QModelIndex>().row())
                              .arg(args[1].value<QModelIndex>().row());
            else
                ranges << QString("%1-%2").arg(args[1].toInt()).arg(args[2].toInt());
        }
        return ranges.join(' ').toStdString();
    }
    // Emptying every spy between steps keeps each step's expectations to that step's signals.
    void Clear()
    {
        resets.clear();
        inserted.clear();
        removed.clear();
        changed.clear();
    }
    QSignalSpy resets, inserted, removed, changed;
};

TEST_F(ConnectionTableTest, ViewHearsOnlyOfTheRowsThatCameWentOrChanged)
{
    SetUpAtWidth(607);
    AddThreeRows();  // 10.0.0.2, 10.0.0.1, 10.0.0.0
    QAbstractItemModel *pShown = m_widget.model();
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 3; }));
    ModelSignals seen(pShown);
    const auto shownStatus = [&](int nRow) { return pShown->index(nRow, 2).data().toString(); };

    ConnectionTable::SetStatus(m_table, 1, ConnectionTable::kStatusConnected);
    ASSERT_TRUE(RunUntil([&] { return shownStatus(1) == "Connected"; }));
    // A status change reaches the view as a change to that one row, with no reset.
    EXPECT_EQ(ModelSignals::Ranges(seen.changed), "1-1");
    EXPECT_EQ(seen.inserted.count() + seen.removed.count() + seen.resets.count(), 0);

    seen.Clear();
    ConnectionTable::AddRow(m_table, "10.0.0.3", "3003", "9:5:8", Socket(3));
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 4; }));
    EXPECT_EQ(ModelSignals::Ranges(seen.inserted), "0-0");
    EXPECT_EQ(seen.removed.count() + seen.changed.count() + seen.resets.count(), 0);

    // Several changes in one batch: the row 10.0.0.1 goes, 10.0.0.4 comes on top, the bottom
    // row's status changes.
    seen.Clear();
    ConnectionTable::RemoveRow(m_table, Socket(1));
    ConnectionTable::AddRow(m_table, "10.0.0.4", "3004", "9:5:9", Socket(4));
    ConnectionTable::SetStatus(m_table, 3, ConnectionTable::kStatusFailed);
    ASSERT_TRUE(RunUntil([&] { return shownStatus(3) == "Failed to Connect"; }));
    EXPECT_EQ(ModelSignals::Ranges(seen.removed), "2-2");
    EXPECT_EQ(ModelSignals::Ranges(seen.inserted), "0-0");
    EXPECT_EQ(ModelSignals::Ranges(seen.changed), "3-3");
    EXPECT_EQ(seen.resets.count(), 0);
    // After the batch the view agrees with the list control cell by cell.
    ASSERT_EQ(pShown->rowCount(), m_table.GetItemCount());
    for (int nRow = 0; nRow < m_table.GetItemCount(); ++nRow) {
        for (int nCol = 0; nCol < 4; ++nCol)
            EXPECT_EQ(pShown->index(nRow, nCol).data().toString(), m_table.GetItemText(nRow, nCol))
                << nRow << "," << nCol;
    }
}

TEST_F(ConnectionTableTest, ArrowKeysGoOnFromTheCurrentRowAcrossUpdates)
{
    SetUpAtWidth(607);
    m_widget.show();
    // Mouse clicks and key presses reach the view only once its window is shown and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_widget));
    AddThreeRows();  // 10.0.0.2, 10.0.0.1, 10.0.0.0
    QAbstractItemModel *pShown = m_widget.model();
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 3; }));
    const auto selectedAddress = [&] {
        return m_table.GetItemText(ConnectionTable::FindSelectedRow(m_table), 0);
    };

    QTest::mouseClick(m_widget.viewport(), Qt::LeftButton, {},
                      m_widget.visualRect(pShown->index(0, 0)).center());
    QTest::keyClick(&m_widget, Qt::Key_Down);
    EXPECT_EQ(selectedAddress(), "10.0.0.1");

    // A status change reaches the view; the next Down goes on from 10.0.0.1.
    ConnectionTable::SetStatus(m_table, 2, ConnectionTable::kStatusConnected);
    ASSERT_TRUE(RunUntil([&] { return pShown->index(2, 2).data().toString() == "Connected"; }));
    QTest::keyClick(&m_widget, Qt::Key_Down);
    EXPECT_EQ(selectedAddress(), "10.0.0.0");

    // A new row on top moves the current row down with the selection; Up goes to its neighbour.
    ConnectionTable::AddRow(m_table, "10.0.0.3", "3003", "9:5:8", Socket(3));
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 4; }));
    EXPECT_EQ(m_widget.currentIndex().row(), 3);
    EXPECT_EQ(selectedAddress(), "10.0.0.0");
    QTest::keyClick(&m_widget, Qt::Key_Up);
    EXPECT_EQ(selectedAddress(), "10.0.0.1");
    EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), 2);
}

// The user is on a row (current and selected) when other rows go: at the top, in the middle, at
// the bottom, or several at once. The view hears of exactly the rows that went, the user stays
// on their row, and the arrow keys go on from it.
TEST_F(ConnectionTableTest, RemovalsLeaveTheUserOnTheirRow)
{
    SetUpAtWidth(607);
    m_widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_widget));
    QAbstractItemModel *pShown = m_widget.model();
    // Rows 10.0.0.4 (top) to 10.0.0.0 (bottom), each the row of Socket(n) for 10.0.0.n; the user
    // is on 10.0.0.3, the second row.
    struct
    {
        const char *name;
        std::vector<int> removed;  // the sockets whose rows go
        const char *heard;         // the removals the view hears of, in order
        int nUserRow;              // where 10.0.0.3 is then
        const char *below;         // where Down takes the user from there
    } const kCases[] = {
        {"top", {4}, "0-0", 0, "10.0.0.2"},
        {"middle", {1}, "3-3", 1, "10.0.0.2"},
        {"bottom", {0}, "4-4", 1, "10.0.0.2"},
        {"just below", {2}, "2-2", 1, "10.0.0.1"},
        {"top, middle and bottom at once", {4, 1, 0}, "3-4 0-0", 0, "10.0.0.2"},
    };
    const auto selectedAddress = [&] {
        return m_table.GetItemText(ConnectionTable::FindSelectedRow(m_table), 0).toStdString();
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the same five rows from an empty table.
        ConnectionTable::RemoveAll(m_table);
        for (int n = 0; n < 5; ++n)
            ConnectionTable::AddRow(m_table, QString("10.0.0.%1").arg(n), QString::number(3000 + n),
                                    "9:5:7", Socket(n));
        ASSERT_TRUE(RunUntil([&] {
            return pShown->rowCount() == 5 && pShown->index(0, 0).data().toString() == "10.0.0.4";
        }));
        QTest::mouseClick(m_widget.viewport(), Qt::LeftButton, {},
                          m_widget.visualRect(pShown->index(1, 0)).center());
        ASSERT_EQ(selectedAddress(), "10.0.0.3");

        ModelSignals seen(pShown);
        for (const int n : c.removed)
            ConnectionTable::RemoveRow(m_table, Socket(n));
        const int nLeft = 5 - static_cast<int>(c.removed.size());
        // The list control knows the user's new row at once, before the view catches up.
        EXPECT_EQ(ConnectionTable::FindSelectedRow(m_table), c.nUserRow) << "at once";
        ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == nLeft; }));
        EXPECT_EQ(ModelSignals::Ranges(seen.removed), c.heard);
        EXPECT_EQ(seen.inserted.count() + seen.changed.count() + seen.resets.count(), 0);
        EXPECT_EQ(m_widget.currentIndex().row(), c.nUserRow);
        const QModelIndexList selected = m_widget.selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first().row(), c.nUserRow);
        EXPECT_EQ(selectedAddress(), "10.0.0.3");
        QTest::keyClick(&m_widget, Qt::Key_Down);
        EXPECT_EQ(selectedAddress(), c.below);
    }
}

TEST_F(ConnectionTableTest, ScatteredChangesRedrawTheWholeViewButKeepItsPlace)
{
    SetUpAtWidth(607);
    std::vector<char> sockets(80);
    const auto socket = [&](int n) { return reinterpret_cast<CClientSocket *>(&sockets[n]); };
    for (int n = 0; n < 80; ++n)
        ConnectionTable::AddRow(m_table, QString("10.0.1.%1").arg(n), "4000", "9:5:7", socket(n));
    QAbstractItemModel *pShown = m_widget.model();
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 80; }));
    // The user is on the row of 10.0.1.40 (row 39), with 10.0.1.10 (row 69) selected.
    m_widget.selectionModel()->setCurrentIndex(pShown->index(39, 0), QItemSelectionModel::NoUpdate);
    m_table.SetItemState(69, LVIS_SELECTED, LVIS_SELECTED);

    ModelSignals seen(pShown);
    // Removing every odd socket leaves 40 separate gaps.
    for (int n = 1; n < 80; n += 2)  // 40 runs of one row each
        ConnectionTable::RemoveRow(m_table, socket(n));
    ASSERT_TRUE(RunUntil([&] { return pShown->rowCount() == 40; }));
    // So many scattered removals reach the view as a single reset, yet the current row and the
    // selection are found again by their contents, as the checks below show.
    EXPECT_EQ(seen.resets.count(), 1);
    EXPECT_EQ(pShown->index(m_widget.currentIndex().row(), 0).data().toString(), "10.0.1.40");
    const QModelIndexList selected = m_widget.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data().toString(), "10.0.1.10");
    EXPECT_EQ(m_table.GetItemText(ConnectionTable::FindSelectedRow(m_table), 0), "10.0.1.10");
}

TEST(LocalTimeTest, MatchesTheTimeZoneRules)
{
    // Read the clock both ways; a second boundary between the two readings may separate them.
    for (int nTry = 0; nTry < 3; ++nTry) {
        // The two QTime readings bracket LocalTimeNow. When both fall in the same second, so must
        // LocalTimeNow's, and its fields are compared with them.
        const QTime before = QTime::currentTime();
        const QTime mine = LocalTimeNow();
        const QTime after = QTime::currentTime();
        if (before.second() == after.second()) {
            EXPECT_EQ(mine.hour(), before.hour());
            EXPECT_EQ(mine.minute(), before.minute());
            EXPECT_EQ(mine.second(), before.second());
            return;
        }
    }
    // Three tries that each crossed a second boundary leave no reading to compare.
    FAIL() << "the clock kept crossing second boundaries";
}

TEST(ConnectionTimeTest, HasNoLeadingZeros)
{
    // No field is padded: hours, minutes and seconds show as plain numbers, so 14:30:00 reads
    // "14:30:0".
    EXPECT_EQ(ConnectionTable::FormatTime(QTime(9, 5, 7)), "9:5:7");
    EXPECT_EQ(ConnectionTable::FormatTime(QTime(14, 30, 0)), "14:30:0");
    EXPECT_EQ(ConnectionTable::FormatTime(QTime(23, 59, 0)), "23:59:0");
}

}  // namespace
