#include "platform/list_ctrl.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QWidget>
#include <gtest/gtest.h>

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

}  // namespace
