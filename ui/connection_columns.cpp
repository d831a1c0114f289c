/*
 * Sets up the connection table once: four columns whose widths are tenths of the client width, and
 * a tooltip handler that finds the row's pair, asks factsOf for its facts and returns their
 * description.
 */
#include "ui/connection_columns.h"

#include "net/connection_table.h"
#include "platform/window/list_ctrl.h"
#include "ui/pair_reason.h"

#include <cstdint>

namespace ConnectionColumns {

void SetUp(CListCtrl &table, FactsOf factsOf)
{
    QRect client;
    table.GetClientRect(&client);
    const std::int32_t nWidth = client.width();

    table.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_FLATSB);
    struct Column
    {
        const char *heading;
        std::int32_t nShare;
    };
    static constexpr Column kColumns[] = {
        {"Client Address", 3}, {"Client Port", 2}, {"Status", 2}, {"Connection Time", 3}};
    int nCol = 0;
    for (const Column &column : kColumns) {
        table.InsertColumn(nCol, QString::fromLatin1(column.heading), LVCFMT_LEFT);
        // With a client width of 800, the columns get 240, 160, 160 and 240; the mask keeps the
        // low 16 bits of each width.
        table.SetColumnWidth(nCol, ((column.nShare * nWidth) / 10) & 0xFFFF);
        ++nCol;
    }
    // A row tells why its status reads what it does, and what its pair has carried.
    table.SetInfoTipHandler([&table, factsOf = std::move(factsOf)](int nRow) {
        const std::optional<CPairFacts> facts =
            factsOf ? factsOf(ConnectionTable::PairAt(table, nRow)) : std::nullopt;
        return facts ? PairDescription(*facts) : QString();
    });
}

}  // namespace ConnectionColumns
