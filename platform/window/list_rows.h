#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The rows of a list control, top first, together with the rows its view shows.
//
// A list control answers from its own rows at once but tells its view of changes only now and
// then, so the view shows the rows as they were at its last update: a row removed from the list
// since then is still in the view, a row added since is not in it yet. Rows are inserted and
// removed but never moved, so the list's rows and the view's keep one order between them: one
// sequence holds every row once, each marked as in the list, in the view, or both.
//
// The sequence is a B+ tree: the rows sit in order in the bottom nodes (leaves), up to kFanout
// to a node, and every node above holds up to kFanout nodes, each with the number of rows of
// either order below it. A row's index in either order, the row at an index, inserting a row
// anywhere and taking a row into an order or out of it each visit one node a level: O(log n), a
// few levels for hundreds of thousands of rows, in nodes that lie together in memory.
//
// Owns its rows; a row keeps its address until Erase, so a row is named by its address. Lives on
// the GUI thread with its list control.
class CListRows
{
    struct Node;
    // What a node holds: rows if it is a leaf, nodes if not.
    struct Entry
    {
        Node *pParent = nullptr;
    };

public:
    // The two orders a row may be in.
    enum Order
    {
        kList,
        kView
    };

    class Row : private Entry
    {
    public:
        bool In(Order order) const { return m_bIn[order]; }

        // What the list control keeps of the row.
        std::vector<QString> texts;  // one a column
        std::uintptr_t nData = 0;    // the item data
        Row *pSameData = nullptr;    // the next row with the same item data, if any
        // The texts the view was last told of, while they differ from texts.
        std::unique_ptr<std::vector<QString>> pShownTexts;
        bool bPending = false;  // the view is yet to hear of a change to this row
        int nImage = -1;        // the row's picture in its list's image column; -1: none
        int nShownImage = -1;   // the picture the view was last told of

    private:
        friend class CListRows;

        bool m_bIn[2] = {};
    };

    CListRows();
    ~CListRows();
    CListRows(const CListRows &) = delete;
    CListRows &operator=(const CListRows &) = delete;

    // The number of rows in the order.
    int Count(Order order) const { return m_nCount[order]; }
    // The row at nIndex in the order, or nullptr if there is none.
    Row *At(Order order, int nIndex) const;
    // The row's index in the order, or -1 if it is not in it.
    int IndexOf(Order order, const Row &row) const;

    // A new row at nListIndex in the list, not in the view. REQUIRES: 0 <= nListIndex <=
    // Count(kList).
    Row &Insert(int nListIndex);
    // Puts the row into the order or takes it out; where it stands in the other order stays.
    void SetIn(Order order, Row &row, bool bIn);
    // Takes every row out of the order at once.
    void Clear(Order order);
    // Deletes the row. REQUIRES: it is in neither order.
    void Erase(Row &row);

    // Calls visit for every row, in either order or none, top first.
    void ForEach(const std::function<void(Row &)> &visit) const;

private:
    // Adds nChange to the rows of the order counted for pEntry and for each node above it.
    static void AddUp(Order order, Entry *pEntry, int nChange);
    // Moves the upper half of the full child nChild of parent, which has room, to a new node
    // that follows it.
    static void SplitChild(Node &parent, int nChild);
    // Takes the empty node out of its parent, and the parent too if that leaves it empty, and
    // so on up; then drops the levels at the top that hold one node.
    void Unlink(Node &node);

    Node *m_pRoot;  // a leaf while there are few rows
    int m_nCount[2] = {};
};
