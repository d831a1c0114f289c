#include "platform/list_ctrl.h"

#include <QApplication>
#include <QTableView>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(ListCtrlTest, AControlGoneBeforeItsViewLeavesNoUpdateBehind)
{
    QWidget parent;
    QTableView *pTable = CListCtrl::MakeView("List", &parent);
    auto pList = std::make_unique<CListCtrl>();
    ASSERT_TRUE(pList->SubclassWindow(pTable));
    pList->InsertColumn(0, "Column");
    pList->InsertItem(0, "row");  // an update of the view is due now
    pList.reset();
    QApplication::processEvents();  // the update would reach the control that is gone
    EXPECT_EQ(pTable->model(), nullptr);
}

}  // namespace
