#include "platform/window/list_ctrl.h"
#include "tests/event_wait.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace {

// The first column of every row the view shows, top to bottom.
QStringList ShownRows(const QTableView &table)
{
    QStringList rows;
    const QAbstractItemModel *pModel = table.model();
    for (int nRow = 0; pModel != nullptr && nRow < pModel->rowCount(); ++nRow)
        rows << pModel->index(nRow, 0).data().toString();
    return rows;
}

// A dialog's control objects go before the widgets that show them. A control that goes while an
// update of its view is due leaves a view that paints, shows nothing of the control, and serves
// the next control bound to it; the update never comes.
TEST(ListCtrlTest, AControlGoneBeforeItsViewLeavesNoUpdateBehind)
{
    QWidget parent;
    QTableView *pTable = CListCtrl::MakeView("List", &parent);
    parent.show();  // the updates of a view that shows wait kRepaintIntervalMs
    auto pGone = std::make_unique<CListCtrl>();
    ASSERT_TRUE(pGone->SubclassWindow(pTable));
    pGone->InsertColumn(0, "Column");
    pGone->InsertItem(0, "gone");  // its update is due kRepaintIntervalMs from now
    pGone.reset();
    EXPECT_TRUE(ShownRows(*pTable).isEmpty());
    EXPECT_FALSE(pTable->grab().isNull());

    // Each update of the next control is due kRepaintIntervalMs after its change, so the second
    // one comes well after the gone control's update was due.
    CListCtrl list;
    ASSERT_TRUE(list.SubclassWindow(pTable));
    list.InsertColumn(0, "Column");
    for (const QStringList &shown : {QStringList{"first"}, QStringList{"second", "first"}}) {
        SCOPED_TRACE(shown.join(", ").toStdString());
        list.InsertItem(0, shown.first());
        EXPECT_TRUE(RunUntil([&] { return ShownRows(*pTable) == shown; }));
    }
    EXPECT_FALSE(pTable->grab().isNull());
}

// Every cell of every row, as the control holds them and as the view shows them.
QStringList ControlCells(const CListCtrl &list)
{
    QStringList cells;
    for (int nRow = 0; nRow < list.GetItemCount(); ++nRow) {
        for (int nCol = 0; nCol < list.GetColumnCount(); ++nCol)
            cells << list.GetItemText(nRow, nCol);
    }
    return cells;
}

// What a view that keeps a copy of the cells would show: the copy changes only as the model's
// signals tell it to, so a row inserted, removed or changed without its signal shows wrong.
class ToldCells : public QObject
{
public:
    explicit ToldCells(QAbstractItemModel &model) : m_model(model)
    {
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int nFirst, int nLast) {
                    for (int nRow = nFirst; nRow <= nLast; ++nRow)
                        m_rows.insert(m_rows.begin() + nRow, Read(nRow));
                });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int nFirst, int nLast) {
                    m_rows.erase(m_rows.begin() + nFirst, m_rows.begin() + nLast + 1);
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                    for (int nRow = topLeft.row(); nRow <= bottomRight.row(); ++nRow)
                        m_rows[static_cast<std::size_t>(nRow)] = Read(nRow);
                });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { ReadAll(); });
        connect(&model, &QAbstractItemModel::columnsInserted, this, [this] { ReadAll(); });
    }

    QStringList Cells() const
    {
        QStringList cells;
        for (const QStringList &row : m_rows)
            cells << row;
        return cells;
    }

private:
    QStringList Read(int nRow) const
    {
        QStringList row;
        for (int nCol = 0; nCol < m_model.columnCount(); ++nCol)
            row << m_model.index(nRow, nCol).data().toString();
        return row;
    }
    void ReadAll()
    {
        m_rows.clear();
        for (int nRow = 0; nRow < m_model.rowCount(); ++nRow)
            m_rows.push_back(Read(nRow));
    }

    QAbstractItemModel &m_model;
    std::vector<QStringList> m_rows;
};

// Batches of changes of every kind, a few rows or many, close together or scattered, reach the
// view through updates that Qt's model tester checks signal by signal (it warns of a broken
// rule, and a warning fails the test): after each update a view that goes by the signals alone
// shows exactly the control's rows, and the selection with them.
TEST(ListCtrlTest, UpdatesKeepQtsModelRulesAndShowTheRowsAsTheyAre)
{
    QWidget parent;
    QTableView *pTable = CListCtrl::MakeView("List", &parent);
    CListCtrl list;
    ASSERT_TRUE(list.SubclassWindow(pTable));
    QAbstractItemModelTester tester(pTable->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    ToldCells told(*pTable->model());
    list.InsertColumn(0, "Name");
    list.InsertColumn(1, "State");

    std::mt19937 random(7);
    const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    int nNext = 0;
    for (int nBatch = 0; nBatch < 60; ++nBatch) {
        SCOPED_TRACE(nBatch);
        // Batches that grow the list, then shrink it, then mix; one of them changes a third of
        // the rows, one inserts a column, one deletes every row.
        const int nChanges = 1 + below(nBatch % 3 == 0 ? 80 : 8);
        for (int i = 0; i < nChanges; ++i) {
            const int nCount = list.GetItemCount();
            const int nAction = below(nBatch < 20 ? 4 : nBatch < 40 ? 8 : 6);
            if (nAction < 3 || nCount == 0) {
                const int nItem = list.InsertItem(below(nCount + 1), QString::number(nNext++));
                list.SetItemText(nItem, 1, "new");
            } else if (nAction < 4) {
                list.SetItemText(below(nCount), 1, QString("changed %1").arg(nBatch));
            } else if (nAction < 5) {
                list.SetItemState(below(nCount), LVIS_SELECTED, LVIS_SELECTED);
            } else {
                list.DeleteItem(below(nCount));
            }
        }
        if (nBatch == 19) {
            // Changes to rows far apart, more than the view hears of one run at a time.
            for (int nItem = 0; nItem < list.GetItemCount(); nItem += 3)
                list.SetItemText(nItem, 1, "every third");
        }
        if (nBatch == 30)
            list.InsertColumn(1, "Inserted");
        if (nBatch == 45)
            list.DeleteAllItems();
        ASSERT_TRUE(RunUntil([&] { return told.Cells() == ControlCells(list); }))
            << told.Cells().join(",").toStdString() << "\n"
            << ControlCells(list).join(",").toStdString();
        const int nSelected = list.GetSelectedItem();
        const QModelIndexList shown = pTable->selectionModel()->selectedRows();
        ASSERT_EQ(shown.size(), nSelected < 0 ? 0 : 1);
        if (nSelected >= 0) {
            EXPECT_EQ(shown.first().row(), nSelected);
        }
    }
}

}  // namespace
