/*
 * Row-level procedures on the list control that stores the connection table. Each pair's
 * CClientSocket pointer is kept as its row's item data, so a row is found, read back or deleted by
 * its pair.
 */
#include "net/connection_table.h"

#include "platform/window/list_ctrl.h"

#include <cstdint>

namespace ConnectionTable {

void SetMoving(CListCtrl &table, int nRow, bool bMoving)
{
    // Image 0 marks moving bytes; -1 when they do not.
    table.SetItemImage(nRow, bMoving ? 0 : -1);
}

void AddRow(CListCtrl &table, const QString &strAddress, const QString &strPort,
            const QString &strTime, CClientSocket *pSocket)
{
    // Inserting at index 0 puts the newest row on top, so the other cells and the item data are
    // also written to row 0.
    table.InsertItem(0, strAddress);
    table.SetItemText(0, 1, strPort);
    table.SetItemText(0, 3, strTime);
    // FindRow and PairAt cast back through the same integer value.
    table.SetItemData(0, reinterpret_cast<std::uintptr_t>(pSocket));
}

int FindRow(const CListCtrl &table, const CClientSocket *pSocket)
{
    return table.FindItemData(reinterpret_cast<std::uintptr_t>(pSocket));
}

int FindSelectedRow(const CListCtrl &table)
{
    return table.GetSelectedItem();
}

CClientSocket *PairAt(const CListCtrl &table, int nRow)
{
    return reinterpret_cast<CClientSocket *>(table.GetItemData(nRow));
}

void SetStatus(CListCtrl &table, int nRow, const QString &strStatus)
{
    if (nRow < 0)
        return;
    // Column 2 is the status column (kStatusColumn).
    table.SetItemText(nRow, 2, strStatus);
    table.Invalidate(true);
}

void RemoveRow(CListCtrl &table, const CClientSocket *pSocket)
{
    const int nRow = FindRow(table, pSocket);
    if (nRow >= 0)
        table.DeleteItem(nRow);
}

void RemoveAll(CListCtrl &table)
{
    table.DeleteAllItems();
}

QString FormatTime(const QTime &time)
{
    // 9:05:03 is written as "9:5:3".
    return QString::asprintf("%d:%d:%d", time.hour(), time.minute(), time.second());
}

}  // namespace ConnectionTable
