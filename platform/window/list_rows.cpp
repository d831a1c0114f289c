#include "platform/window/list_rows.h"

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <numeric>

namespace {
// Entries a node holds at most: enough to keep the tree a few levels deep, few enough that a
// node is scanned in a moment.
constexpr int kFanout = 32;
}  // namespace

// A node of the tree. Every entry carries the rows of either order it holds: 0 or 1 for a row,
// the sum over its entries for a node. Only the root may hold no entry.
struct CListRows::Node : Entry
{
    explicit Node(bool bLeafNode) : bLeaf(bLeafNode) {}
    ~Node()
    {
        for (int i = 0; i < nEntries; ++i) {
            if (bLeaf)
                delete static_cast<Row *>(entries[static_cast<std::size_t>(i)]);
            else
                delete static_cast<Node *>(entries[static_cast<std::size_t>(i)]);
        }
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    Node *Child(int i) const { return static_cast<Node *>(entries[static_cast<std::size_t>(i)]); }
    int &CountAt(Order order, int i) { return counts[order][static_cast<std::size_t>(i)]; }
    int CountAt(Order order, int i) const { return counts[order][static_cast<std::size_t>(i)]; }

    // Where pEntry stands among the entries.
    int Find(const Entry *pEntry) const
    {
        const auto it = std::find(entries.begin(), entries.begin() + nEntries, pEntry);
        Q_ASSERT(it != entries.begin() + nEntries);
        return static_cast<int>(it - entries.begin());
    }
    // The rows of the order in the first nEnd entries.
    int Sum(Order order, int nEnd) const
    {
        return std::accumulate(counts[order].begin(), counts[order].begin() + nEnd, 0);
    }

    // Puts pEntry, holding nList and nView rows, at nPos. REQUIRES: room for it.
    void InsertAt(int nPos, Entry *pEntry, int nList, int nView)
    {
        Q_ASSERT(nEntries < kFanout);
        const auto pos = static_cast<std::size_t>(nPos);
        const auto end = static_cast<std::size_t>(nEntries);
        std::copy_backward(entries.begin() + pos, entries.begin() + end, entries.begin() + end + 1);
        for (auto &orderCounts : counts)
            std::copy_backward(orderCounts.begin() + pos, orderCounts.begin() + end,
                               orderCounts.begin() + end + 1);
        entries[pos] = pEntry;
        counts[kList][pos] = nList;
        counts[kView][pos] = nView;
        pEntry->pParent = this;
        ++nEntries;
    }
    void RemoveAt(int nPos)
    {
        const auto pos = static_cast<std::size_t>(nPos);
        const auto end = static_cast<std::size_t>(nEntries);
        std::copy(entries.begin() + pos + 1, entries.begin() + end, entries.begin() + pos);
        for (auto &orderCounts : counts)
            std::copy(orderCounts.begin() + pos + 1, orderCounts.begin() + end,
                      orderCounts.begin() + pos);
        --nEntries;
    }

    const bool bLeaf;
    int nEntries = 0;
    std::array<Entry *, kFanout> entries{};
    std::array<int, kFanout> counts[2]{};
};

CListRows::CListRows() : m_pRoot(new Node(true)) {}

CListRows::~CListRows()
{
    delete m_pRoot;
}

CListRows::Row *CListRows::At(Order order, int nIndex) const
{
    if (nIndex < 0 || nIndex >= m_nCount[order])
        return nullptr;
    // Down from the root, into the entry that holds the row nIndex.
    const Node *pNode = m_pRoot;
    for (;;) {
        int i = 0;
        while (nIndex >= pNode->CountAt(order, i))
            nIndex -= pNode->CountAt(order, i++);
        if (pNode->bLeaf)
            return static_cast<Row *>(pNode->entries[static_cast<std::size_t>(i)]);
        pNode = pNode->Child(i);
    }
}

int CListRows::IndexOf(Order order, const Row &row) const
{
    if (!row.m_bIn[order])
        return -1;
    // Up to the root, adding the rows of the entries before the row's, level by level.
    int nIndex = 0;
    for (const Entry *pEntry = &row; pEntry->pParent != nullptr; pEntry = pEntry->pParent)
        nIndex += pEntry->pParent->Sum(order, pEntry->pParent->Find(pEntry));
    return nIndex;
}

CListRows::Row &CListRows::Insert(int nListIndex)
{
    Q_ASSERT(nListIndex >= 0 && nListIndex <= m_nCount[kList]);
    if (m_pRoot->nEntries == kFanout) {
        auto *pRoot = new Node(false);
        pRoot->InsertAt(0, m_pRoot, m_pRoot->Sum(kList, kFanout), m_pRoot->Sum(kView, kFanout));
        m_pRoot = pRoot;
    }
    // Down from the root to the leaf where the row goes, splitting each full node on the way
    // so that a split always finds room in the node above. Rows of the view alone may stand
    // before the row at nListIndex; the new row may go anywhere among them.
    Node *pNode = m_pRoot;
    int nRemaining = nListIndex;
    while (!pNode->bLeaf) {
        int i = 0;
        while (i < pNode->nEntries - 1 && nRemaining >= pNode->CountAt(kList, i))
            nRemaining -= pNode->CountAt(kList, i++);
        if (pNode->Child(i)->nEntries == kFanout) {
            SplitChild(*pNode, i);
            if (nRemaining > pNode->CountAt(kList, i))
                nRemaining -= pNode->CountAt(kList, i++);
        }
        pNode = pNode->Child(i);
    }
    int nPos = 0;
    while (nRemaining > 0)
        nRemaining -= pNode->CountAt(kList, nPos++);
    auto *pRow = new Row;
    pRow->m_bIn[kList] = true;
    pNode->InsertAt(nPos, pRow, 1, 0);
    AddUp(kList, pNode, 1);
    ++m_nCount[kList];
    return *pRow;
}

void CListRows::SetIn(Order order, Row &row, bool bIn)
{
    if (row.m_bIn[order] == bIn)
        return;
    row.m_bIn[order] = bIn;
    const int nChange = bIn ? 1 : -1;
    AddUp(order, &row, nChange);
    m_nCount[order] += nChange;
}

void CListRows::Clear(Order order)
{
    const std::function<void(Node &)> clear = [&](Node &node) {
        node.counts[order].fill(0);
        for (int i = 0; i < node.nEntries; ++i) {
            if (node.bLeaf)
                static_cast<Row *>(node.entries[static_cast<std::size_t>(i)])->m_bIn[order] = false;
            else
                clear(*node.Child(i));
        }
    };
    clear(*m_pRoot);
    m_nCount[order] = 0;
}

void CListRows::Erase(Row &row)
{
    Q_ASSERT(!row.m_bIn[kList] && !row.m_bIn[kView]);
    // The row counts in neither order, so no count above it changes.
    Node &leaf = *row.pParent;
    leaf.RemoveAt(leaf.Find(&row));
    delete &row;
    if (leaf.nEntries == 0)
        Unlink(leaf);
}

void CListRows::ForEach(const std::function<void(Row &)> &visit) const
{
    const std::function<void(const Node &)> walk = [&](const Node &node) {
        for (int i = 0; i < node.nEntries; ++i) {
            if (node.bLeaf)
                visit(*static_cast<Row *>(node.entries[static_cast<std::size_t>(i)]));
            else
                walk(*node.Child(i));
        }
    };
    walk(*m_pRoot);
}

void CListRows::AddUp(Order order, Entry *pEntry, int nChange)
{
    for (; pEntry->pParent != nullptr; pEntry = pEntry->pParent)
        pEntry->pParent->CountAt(order, pEntry->pParent->Find(pEntry)) += nChange;
}

void CListRows::SplitChild(Node &parent, int nChild)
{
    Node &child = *parent.Child(nChild);
    Q_ASSERT(child.nEntries == kFanout && parent.nEntries < kFanout);
    auto *pSibling = new Node(child.bLeaf);
    constexpr int kHalf = kFanout / 2;
    for (int i = kHalf; i < kFanout; ++i)
        pSibling->InsertAt(i - kHalf, child.entries[static_cast<std::size_t>(i)],
                           child.CountAt(kList, i), child.CountAt(kView, i));
    child.nEntries = kHalf;
    // The rows below parent stay the same; they are counted in two entries now.
    for (const Order order : {kList, kView})
        parent.CountAt(order, nChild) = child.Sum(order, kHalf);
    parent.InsertAt(nChild + 1, pSibling, pSibling->Sum(kList, kHalf), pSibling->Sum(kView, kHalf));
}

void CListRows::Unlink(Node &node)
{
    // Up from the empty node: each node left empty goes from the one above it.
    Node *pNode = &node;
    while (pNode->nEntries == 0 && pNode->pParent != nullptr) {
        Node *pParent = pNode->pParent;
        pParent->RemoveAt(pParent->Find(pNode));
        delete pNode;
        pNode = pParent;
    }
    // A root with one node below it is a level too many, and an empty root is a leaf.
    while (!m_pRoot->bLeaf && m_pRoot->nEntries <= 1) {
        Node *pOld = m_pRoot;
        m_pRoot = pOld->nEntries == 1 ? pOld->Child(0) : new Node(true);
        m_pRoot->pParent = nullptr;
        pOld->nEntries = 0;  // what it held lives on
        delete pOld;
    }
}
