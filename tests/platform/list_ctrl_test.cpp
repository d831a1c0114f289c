#include "platform/list_ctrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(ListHeaderTest, MeasuresItselfAgainWhenAHeaderTextChanges)
{
    QWidget parent;
    QTableView *pTable = CListCtrl::MakeView("List", &parent);
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({"One", "Two"});
    pTable->setModel(&model);
    QHeaderView *pHeader = pTable->horizontalHeader();
    const int nOneLine = pHeader->sizeHint().height();

    model.setHeaderData(1, Qt::Horizontal, "Two\nlines");
    EXPECT_GT(pHeader->sizeHint().height(), nOneLine);
    model.setHeaderData(1, Qt::Horizontal, "Two");
    EXPECT_EQ(pHeader->sizeHint().height(), nOneLine);
    pTable->setModel(nullptr);
}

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
