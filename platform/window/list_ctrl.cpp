#include "platform/window/list_ctrl.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {
constexpr CListRows::Order kList = CListRows::kList;
constexpr CListRows::Order kView = CListRows::kView;

#if !defined(QT_NO_DEBUG) || defined(QT_FORCE_ASSERTS)
constexpr bool kWatchEnds = true;
#else
constexpr bool kWatchEnds = false;
#endif
// With the asserts: the controls that exist, and the calls made on one after its end.
std::unordered_set<const CListCtrl *> g_live;
std::uint64_t g_nCallsAfterEnd = 0;
}  // namespace

std::uint64_t CListCtrl::CallsAfterEnd()
{
    return g_nCallsAfterEnd;
}

void CListCtrl::NoteCall() const
{
    if (kWatchEnds && !g_live.contains(this)) {
        ++g_nCallsAfterEnd;
        qCritical("A list control was used after its end");
    }
}

// What the view shows: the control's rows as they were at the last update (CListRows keeps a
// row that has left the list until the view has heard of it, and the texts the view last heard
// of a row while they differ from its own). An update tells the view only what changed, as rows
// removed, rows inserted and cells changed, so the view keeps its current row, its selection and
// its scroll position, and a screen reader hears of the rows that came and went rather than of
// a whole new table.
class CListCtrl::ViewModel : public QAbstractTableModel
{
public:
    explicit ViewModel(CListCtrl &list) : m_list(list) {}

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : m_list.m_rows.Count(kView);
    }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_list.m_headings.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const Row *pRow = m_list.m_rows.At(kView, index.row());
        Q_ASSERT(pRow != nullptr);
        if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
            return m_list.InfoTip(*pRow);  // asked for now, so it is as fresh as can be
        if (role == Qt::DecorationRole) {
            const auto nImage = static_cast<std::size_t>(pRow->nShownImage);
            if (index.column() != m_list.m_nImageColumn || pRow->nShownImage < 0 ||
                nImage >= m_list.m_images.size())
                return {};
            return m_list.m_images[nImage];
        }
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        const std::vector<QString> &texts = pRow->pShownTexts ? *pRow->pShownTexts : pRow->texts;
        const auto nCol = static_cast<std::size_t>(index.column());
        return nCol < texts.size() ? texts[nCol] : QString();
    }
    QVariant headerData(int nSection, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && nSection >= 0 &&
            nSection < columnCount(QModelIndex()))
            return m_list.m_headings[static_cast<std::size_t>(nSection)];
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // Inserts column nCol with its heading, in the list and in the view at once: every row's
    // texts move one column on.
    void InsertColumn(int nCol, const QString &strHeading)
    {
        beginInsertColumns(QModelIndex(), nCol, nCol);
        m_list.m_headings.insert(m_list.m_headings.begin() + nCol, strHeading);
        const auto insertAt = [nCol](std::vector<QString> &texts) {
            texts.insert(texts.begin() + std::min<std::size_t>(nCol, texts.size()), QString());
        };
        m_list.m_rows.ForEach([&](Row &row) {
            insertAt(row.texts);
            if (row.pShownTexts)
                insertAt(*row.pShownTexts);
        });
        endInsertColumns();
    }

    // Tells the view of every pending row, and empties pending: first the rows that left the
    // list are removed, bottom run first, then the rows that came are inserted, top run first,
    // then the cells that changed are reported, each as runs of neighbouring rows. When the rows
    // that came and went lie scattered in more runs than kMaxRuns, one reset is cheaper for the
    // view than that many steps. Returns true after a reset.
    bool Update(std::deque<Row *> &pending)
    {
        CListRows &rows = m_list.m_rows;
        std::vector<Row *> gone;
        std::vector<Row *> come;
        std::vector<Row *> changed;
        for (Row *pRow : pending) {
            pRow->bPending = false;
            if (pRow->In(kView) && !pRow->In(kList))
                gone.push_back(pRow);
            else if (pRow->In(kList) && !pRow->In(kView))
                come.push_back(pRow);
            else if (pRow->In(kList))
                changed.push_back(pRow);
            else
                rows.Erase(*pRow);  // it came and went between two updates
        }
        pending.clear();
        if (!gone.empty() && static_cast<int>(gone.size()) == rows.Count(kView)) {
            // Every row the view shows goes, as when the list is emptied: one run, with no row to
            // be found in the view first.
            beginRemoveRows(QModelIndex(), 0, rows.Count(kView) - 1);
            rows.Clear(kView);
            for (Row *pRow : gone)
                rows.Erase(*pRow);
            endRemoveRows();
            gone.clear();
        }
        const std::vector<Placed> going = Place(kView, gone);
        const std::vector<Placed> coming = Place(kList, come);
        const std::vector<Run> goingRuns = Runs(going);
        const std::vector<Run> comingRuns = Runs(coming);
        const bool bReset = goingRuns.size() + comingRuns.size() > kMaxRuns;

        if (bReset)
            beginResetModel();
        // Bottom run first, so that the runs above keep their indices.
        for (auto run = goingRuns.rbegin(); run != goingRuns.rend(); ++run) {
            if (!bReset)
                beginRemoveRows(QModelIndex(), run->nFirst, run->nLast);
            for (std::size_t i = run->nBegin; i < run->nEnd; ++i) {
                rows.SetIn(kView, *going[i].pRow, false);
                rows.Erase(*going[i].pRow);
            }
            if (!bReset)
                endRemoveRows();
        }
        // Top run first: each run's rows then follow exactly the rows of the list above them.
        for (const Run &run : comingRuns) {
            if (!bReset)
                beginInsertRows(QModelIndex(), run.nFirst, run.nLast);
            for (std::size_t i = run.nBegin; i < run.nEnd; ++i) {
                rows.SetIn(kView, *coming[i].pRow, true);
                coming[i].pRow->nShownImage = coming[i].pRow->nImage;
            }
            if (!bReset)
                endInsertRows();
        }
        if (bReset) {
            for (Row *pRow : changed) {
                pRow->pShownTexts.reset();
                pRow->nShownImage = pRow->nImage;
            }
            endResetModel();
            return true;
        }
        ReportChangedTexts(changed);
        return false;
    }

private:
    static constexpr std::size_t kMaxRuns = 32;

    // A row with its index in one order; sorted by the index.
    struct Placed
    {
        int nIndex;
        Row *pRow;
        bool operator<(const Placed &other) const { return nIndex < other.nIndex; }
    };
    // Entries [nBegin, nEnd) of a sorted vector of Placed, whose indices run from nFirst to nLast
    // without a gap.
    struct Run
    {
        std::size_t nBegin;
        std::size_t nEnd;
        int nFirst;
        int nLast;
    };
    // Each row with its index in the order, sorted by the index.
    std::vector<Placed> Place(CListRows::Order order, const std::vector<Row *> &unplaced) const
    {
        std::vector<Placed> placed;
        placed.reserve(unplaced.size());
        for (Row *pRow : unplaced)
            placed.push_back({m_list.m_rows.IndexOf(order, *pRow), pRow});
        std::sort(placed.begin(), placed.end());
        return placed;
    }
    static std::vector<Run> Runs(const std::vector<Placed> &placed)
    {
        std::vector<Run> runs;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (runs.empty() || placed[i].nIndex != runs.back().nLast + 1)
                runs.push_back({i, i, placed[i].nIndex, placed[i].nIndex});
            runs.back().nEnd = i + 1;
            runs.back().nLast = placed[i].nIndex;
        }
        return runs;
    }

    // Reports the rows whose texts differ from what the view last heard, and forgets that: one
    // report for each run of neighbouring rows, or, when they lie scattered in more runs than
    // kMaxRuns, one report from the first to the last.
    void ReportChangedTexts(const std::vector<Row *> &changed)
    {
        std::vector<Row *> differing;
        for (Row *pRow : changed) {
            if ((pRow->pShownTexts && *pRow->pShownTexts != pRow->texts) ||
                pRow->nShownImage != pRow->nImage)
                differing.push_back(pRow);
            pRow->pShownTexts.reset();
            pRow->nShownImage = pRow->nImage;
        }
        if (differing.empty())
            return;
        const std::vector<Placed> placed = Place(kView, differing);
        std::vector<Run> runs = Runs(placed);
        if (runs.size() > kMaxRuns)
            runs = {{0, placed.size(), placed.front().nIndex, placed.back().nIndex}};
        const int nLastCol = std::max(columnCount(QModelIndex()) - 1, 0);
        for (const Run &run : runs)
            emit dataChanged(index(run.nFirst, 0), index(run.nLast, nLastCol));
    }

    CListCtrl &m_list;
};

CListCtrl::CListCtrl() : m_pModel(std::make_unique<ViewModel>(*this))
{
    if (kWatchEnds)
        g_live.insert(this);
}

void CListCtrl::SetInfoTipHandler(std::function<QString(int nItem)> handler)
{
    m_infoTip = std::move(handler);
}

QString CListCtrl::InfoTip(const Row &row) const
{
    // The row as it is now: the view may show it at another index until its next update, and
    // after it has left the list.
    if (!m_infoTip || !row.In(kList))
        return QString();
    return m_infoTip(m_rows.IndexOf(kList, row));
}

QTableView *CListCtrl::MakeView(const QString &strName, QWidget *pParent)
{
    auto *pTable = new QTableView(pParent);
    pTable->horizontalHeader()->setSectionsClickable(true);  // clickable, but no sorting
    pTable->setAccessibleName(strName);
    pTable->verticalHeader()->hide();
    pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    pTable->setTabKeyNavigation(false);  // Tab goes on to the next control, not the next cell
    pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pTable->setSortingEnabled(false);
    pTable->setWordWrap(false);
    pTable->horizontalHeader()->setHighlightSections(false);
    pTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pTable->verticalHeader()->setDefaultSectionSize(pTable->fontMetrics().height() + 4);
    pTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selection stays visible while the list has no focus.
    QPalette palette = pTable->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    pTable->setPalette(palette);
    return pTable;
}

CListCtrl::~CListCtrl()
{
    if (kWatchEnds)
        g_live.erase(this);
    QObject::disconnect(m_selectionWatch);
    if (View())
        View()->setModel(nullptr);
}

QTableView *CListCtrl::View() const
{
    return static_cast<QTableView *>(m_pWidget);
}

void CListCtrl::PreSubclassWindow()
{
    View()->setModel(m_pModel.get());
    m_selectionWatch =
        QObject::connect(View()->selectionModel(), &QItemSelectionModel::selectionChanged, View(),
                         [this] { ViewSelectionChanged(); });
    CWnd::PreSubclassWindow();
}

void CListCtrl::ViewSelectionChanged()
{
    if (m_bUpdatingView)
        return;  // the update itself restores the selection
    const QModelIndexList rows = View()->selectionModel()->selectedRows();
    Row *pRow = rows.isEmpty() ? nullptr : m_rows.At(kView, rows.first().row());
    // A row the view still shows after it has left the list is no longer there to select.
    m_pSelected = pRow != nullptr && pRow->In(kList) ? pRow : nullptr;
}

void CListCtrl::MarkPending(Row &row)
{
    if (!row.bPending) {
        row.bPending = true;
        m_pending.push_back(&row);
    }
}

void CListCtrl::Changed()
{
    if (!m_pUpdateTimer) {
        // Owned by this control, so that no update is due once the control is gone.
        m_pUpdateTimer = std::make_unique<QTimer>();
        m_pUpdateTimer->setSingleShot(true);
        QObject::connect(m_pUpdateTimer.get(), &QTimer::timeout, [this] { UpdateView(); });
    }
    if (m_pUpdateTimer->isActive())
        return;
    if (!View()->isVisible()) {
        m_pUpdateTimer->start(0);
        return;
    }
    qint64 nDelay = kRepaintIntervalMs;
    if (m_sinceUpdate.isValid())
        nDelay = std::max<qint64>(nDelay, kBusyRepaintIntervalMs - m_sinceUpdate.elapsed());
    m_pUpdateTimer->start(static_cast<int>(nDelay));
}

void CListCtrl::UpdateView()
{
    m_sinceUpdate.start();
    m_bUpdatingView = true;
    QItemSelectionModel *pSelection = View()->selectionModel();
    Row *pCurrent = m_rows.At(kView, pSelection->currentIndex().row());
    if (pCurrent != nullptr && !pCurrent->In(kList))
        pCurrent = nullptr;  // it goes with this update
    const bool bReset = m_pModel->Update(m_pending);
    // After a reset the current row is found again; rows inserted and removed around it leave it
    // on its row by themselves.
    if (bReset && pCurrent != nullptr)
        pSelection->setCurrentIndex(m_pModel->index(m_rows.IndexOf(kView, *pCurrent), 0),
                                    QItemSelectionModel::NoUpdate);
    // The view shows the control's selection: the user's, or what SetItemState chose.
    const int nSelected = m_pSelected ? m_rows.IndexOf(kView, *m_pSelected) : -1;
    const QModelIndexList shown = pSelection->selectedRows();
    if (nSelected < 0) {
        if (!shown.isEmpty())
            pSelection->clearSelection();
    } else if (shown.size() != 1 || shown.first().row() != nSelected) {
        pSelection->select(m_pModel->index(nSelected, 0),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_bUpdatingView = false;
    View()->viewport()->update();
}

void CListCtrl::SetExtendedStyle(std::uint32_t nExStyle)
{
    View()->setShowGrid((nExStyle & LVS_EX_GRIDLINES) != 0);
    View()->setSelectionBehavior((nExStyle & LVS_EX_FULLROWSELECT)
                                     ? QAbstractItemView::SelectRows
                                     : QAbstractItemView::SelectItems);
}

int CListCtrl::InsertColumn(int nCol, const QString &strHeading, int)
{
    nCol = std::clamp(nCol, 0, static_cast<int>(m_headings.size()));
    m_pModel->InsertColumn(nCol, strHeading);
    return nCol;
}

void CListCtrl::SetColumnWidth(int nCol, int cx)
{
    View()->setColumnWidth(nCol, static_cast<std::int16_t>(static_cast<std::uint16_t>(cx)));
}

int CListCtrl::GetColumnWidth(int nCol) const
{
    return View()->columnWidth(nCol);
}

int CListCtrl::GetColumnCount() const
{
    return static_cast<int>(m_headings.size());
}

QString CListCtrl::GetColumnHeading(int nCol) const
{
    return nCol >= 0 && nCol < GetColumnCount() ? m_headings[static_cast<std::size_t>(nCol)]
                                                : QString();
}

int CListCtrl::GetItemCount() const
{
    NoteCall();
    return m_rows.Count(kList);
}

int CListCtrl::InsertItem(int nItem, const QString &strItem)
{
    NoteCall();
    nItem = std::clamp(nItem, 0, GetItemCount());
    Row &row = m_rows.Insert(nItem);
    row.texts.resize(std::max<std::size_t>(m_headings.size(), 1));
    row.texts[0] = strItem;
    MarkPending(row);
    Changed();
    return nItem;
}

bool CListCtrl::SetItemText(int nItem, int nSubItem, const QString &strText)
{
    NoteCall();
    Row *pRow = ListRow(nItem);
    if (pRow == nullptr || nSubItem < 0 || nSubItem >= std::max(GetColumnCount(), 1))
        return false;
    const auto nCol = static_cast<std::size_t>(nSubItem);
    if (nCol < pRow->texts.size() && pRow->texts[nCol] == strText)
        return true;
    // The view goes on showing the texts it last heard of until its next update.
    if (pRow->In(kView) && !pRow->pShownTexts)
        pRow->pShownTexts = std::make_unique<std::vector<QString>>(pRow->texts);
    if (nCol >= pRow->texts.size())
        pRow->texts.resize(nCol + 1);
    pRow->texts[nCol] = strText;
    MarkPending(*pRow);
    Changed();
    return true;
}

void CListCtrl::SetImageList(std::vector<QIcon> images, int nColumn)
{
    m_images = std::move(images);
    m_nImageColumn = nColumn;
}

bool CListCtrl::SetItemImage(int nItem, int nImage)
{
    NoteCall();
    Row *pRow = ListRow(nItem);
    if (pRow == nullptr)
        return false;
    if (pRow->nImage == nImage)
        return true;
    pRow->nImage = nImage;  // the view goes on showing the one it last heard of until its update
    MarkPending(*pRow);
    Changed();
    return true;
}

int CListCtrl::GetItemImage(int nItem) const
{
    NoteCall();
    const Row *pRow = ListRow(nItem);
    return pRow ? pRow->nImage : -1;
}

QString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    NoteCall();
    const Row *pRow = ListRow(nItem);
    if (pRow == nullptr || nSubItem < 0)
        return {};
    const auto nCol = static_cast<std::size_t>(nSubItem);
    return nCol < pRow->texts.size() ? pRow->texts[nCol] : QString();
}

void CListCtrl::IndexData(Row &row)
{
    if (row.nData == 0)
        return;
    const auto [it, bFirst] = m_byData.try_emplace(row.nData, &row);
    if (!bFirst) {
        row.pSameData = it->second;
        it->second = &row;
    }
}

void CListCtrl::UnindexData(Row &row)
{
    if (row.nData == 0)
        return;
    const auto it = m_byData.find(row.nData);
    Q_ASSERT(it != m_byData.end());
    Row **ppLink = &it->second;
    while (*ppLink != &row)
        ppLink = &(*ppLink)->pSameData;
    *ppLink = row.pSameData;
    row.pSameData = nullptr;
    if (it->second == nullptr)
        m_byData.erase(it);
}

bool CListCtrl::SetItemData(int nItem, std::uintptr_t nData)
{
    NoteCall();
    Row *pRow = ListRow(nItem);
    if (pRow == nullptr)
        return false;
    UnindexData(*pRow);
    pRow->nData = nData;
    IndexData(*pRow);
    return true;
}

std::uintptr_t CListCtrl::GetItemData(int nItem) const
{
    NoteCall();
    const Row *pRow = ListRow(nItem);
    return pRow != nullptr ? pRow->nData : 0;
}

int CListCtrl::FindItemData(std::uintptr_t nData) const
{
    NoteCall();
    if (nData == 0) {
        // Rows take 0 when they are inserted: one without other data is mostly near the top.
        const int nCount = GetItemCount();
        for (int nItem = 0; nItem < nCount; ++nItem) {
            if (GetItemData(nItem) == 0)
                return nItem;
        }
        return -1;
    }
    const auto it = m_byData.find(nData);
    if (it == m_byData.end())
        return -1;
    int nFirst = m_rows.IndexOf(kList, *it->second);
    for (const Row *pRow = it->second->pSameData; pRow != nullptr; pRow = pRow->pSameData)
        nFirst = std::min(nFirst, m_rows.IndexOf(kList, *pRow));
    return nFirst;
}

bool CListCtrl::SetItemState(int nItem, std::uint32_t nState, std::uint32_t nMask)
{
    NoteCall();
    Row *pRow = ListRow(nItem);
    if (!(nMask & LVIS_SELECTED) || pRow == nullptr)
        return false;
    if (nState & LVIS_SELECTED)
        m_pSelected = pRow;
    else if (m_pSelected == pRow)
        m_pSelected = nullptr;
    Changed();
    return true;
}

int CListCtrl::GetSelectedItem() const
{
    NoteCall();
    return m_pSelected ? m_rows.IndexOf(kList, *m_pSelected) : -1;
}

bool CListCtrl::DeleteItem(int nItem)
{
    NoteCall();
    Row *pRow = ListRow(nItem);
    if (pRow == nullptr)
        return false;
    if (pRow == m_pSelected)
        m_pSelected = nullptr;
    UnindexData(*pRow);
    m_rows.SetIn(kList, *pRow, false);
    MarkPending(*pRow);  // it stays in the view until then
    Changed();
    return true;
}

bool CListCtrl::DeleteAllItems()
{
    NoteCall();
    m_rows.ForEach([this](Row &row) {
        row.pSameData = nullptr;
        MarkPending(row);
    });
    m_rows.Clear(kList);
    m_byData.clear();
    m_pSelected = nullptr;
    Changed();
    return true;
}

void CListCtrl::Invalidate(bool)
{
    NoteCall();
    Changed();
}
