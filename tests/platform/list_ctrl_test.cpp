#include "platform/list_ctrl.h"
#include "tests/event_wait.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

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

}  // namespace
