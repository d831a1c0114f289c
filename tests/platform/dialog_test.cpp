/*
 * Checks that a list control made from a dialog template re-measures its header when header text
 * changes. The header's height for a two-column model is taken with one-line labels, then compared
 * after column 1 gains a second line and after it loses it again.
 */
#include "platform/dialog.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// clang-format off
constexpr ControlTemplate kListControls[] = {
    {ControlKind::ListView, 100, "List", 4, 4, 192, 92, kTabStop | kBorder},
};
// clang-format on
const DialogTemplate kListDialog = {1, "List", 200,   100,     "MS Sans Serif",
                                    8, false,  false, nullptr, kListControls};

TEST(ListHeaderTest, MeasuresItselfAgainWhenAHeaderTextChanges)
{
    CDialog dlg(kListDialog);
    dlg.Create();
    auto *pTable = qobject_cast<QTableView *>(dlg.GetDlgItem(100));
    ASSERT_NE(pTable, nullptr);
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({"One", "Two"});
    pTable->setModel(&model);
    QHeaderView *pHeader = pTable->horizontalHeader();
    const int nOneLine = pHeader->sizeHint().height();

    model.setHeaderData(1, Qt::Horizontal, "Two\nlines");
    EXPECT_GT(pHeader->sizeHint().height(), nOneLine);
    model.setHeaderData(1, Qt::Horizontal, "Two");
    // Going back to one line must shrink the header again, so the height is worked out afresh each
    // time, not only grown.
    EXPECT_EQ(pHeader->sizeHint().height(), nOneLine);
    // Detaches the model from the view before the local model, declared after the dialog, is
    // destroyed.
    pTable->setModel(nullptr);
}

}  // namespace
