#include "platform/window/list_rows.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using Row = CListRows::Row;
constexpr CListRows::Order kList = CListRows::kList;
constexpr CListRows::Order kView = CListRows::kView;

// The rows beside a plain model of them: every row top first, with the orders it is in. Enough
// rows for a tree of three levels and more.
class ListRowsTest : public ::testing::Test
{
protected:
    struct Expected
    {
        Row *pRow;
        bool bList;
        bool bView;
    };

    // Inserts a row at nListIndex, checks that it went between the rows of the list before and
    // after it (among any rows of the view alone there), and adds it to the model where it went.
    Row &Insert(int nListIndex)
    {
        Row &row = m_rows.Insert(nListIndex);
        const std::vector<Row *> walked = Walk();
        const auto at = std::find(walked.begin(), walked.end(), &row);
        EXPECT_NE(at, walked.end());
        const auto nPos = static_cast<std::size_t>(at - walked.begin());
        int nListAbove = 0;
        for (std::size_t i = 0; i < nPos; ++i)
            nListAbove += m_model[i].bList;
        EXPECT_EQ(nListAbove, nListIndex);
        m_model.insert(m_model.begin() + static_cast<std::ptrdiff_t>(nPos), {&row, true, false});
        return row;
    }
    void SetIn(CListRows::Order order, std::size_t nModel, bool bIn)
    {
        m_rows.SetIn(order, *m_model[nModel].pRow, bIn);
        (order == kList ? m_model[nModel].bList : m_model[nModel].bView) = bIn;
    }
    void Erase(std::size_t nModel)
    {
        m_rows.Erase(*m_model[nModel].pRow);
        m_model.erase(m_model.begin() + static_cast<std::ptrdiff_t>(nModel));
    }
    // Each row in neither order goes, as the list control's update does.
    void EraseLeft()
    {
        for (std::size_t i = m_model.size(); i-- > 0;) {
            if (!m_model[i].bList && !m_model[i].bView)
                Erase(i);
        }
    }

    std::vector<Row *> Walk() const
    {
        std::vector<Row *> walked;
        m_rows.ForEach([&](Row &row) { walked.push_back(&row); });
        return walked;
    }

    // Every answer the rows give, against the model.
    void ExpectMatchesModel() const
    {
        const std::vector<Row *> walked = Walk();
        ASSERT_EQ(walked.size(), m_model.size());
        for (const CListRows::Order order : {kList, kView}) {
            SCOPED_TRACE(order == kList ? "list" : "view");
            int nIndex = 0;
            for (std::size_t i = 0; i < m_model.size(); ++i) {
                const Expected &expected = m_model[i];
                const bool bIn = order == kList ? expected.bList : expected.bView;
                ASSERT_EQ(walked[i], expected.pRow) << i;
                ASSERT_EQ(expected.pRow->In(order), bIn) << i;
                if (!bIn) {
                    ASSERT_EQ(m_rows.IndexOf(order, *expected.pRow), -1) << i;
                    continue;
                }
                ASSERT_EQ(m_rows.IndexOf(order, *expected.pRow), nIndex) << i;
                ASSERT_EQ(m_rows.At(order, nIndex), expected.pRow) << i;
                ++nIndex;
            }
            ASSERT_EQ(m_rows.Count(order), nIndex);
            EXPECT_EQ(m_rows.At(order, nIndex), nullptr);
            EXPECT_EQ(m_rows.At(order, -1), nullptr);
        }
    }

    int ListCount() const { return m_rows.Count(kList); }
    // The model's place of the list's row nIndex.
    std::size_t ListRow(int nIndex) const
    {
        for (std::size_t i = 0; i < m_model.size(); ++i) {
            if (m_model[i].bList && nIndex-- == 0)
                return i;
        }
        return m_model.size();
    }

    CListRows m_rows;
    std::vector<Expected> m_model;
};

// Rows come in one place and go from another, as many as make several levels of the tree, and
// all of them go again: the tree grows and shrinks back to nothing, and serves again after.
TEST_F(ListRowsTest, GrowsAndShrinksWhereverRowsComeAndGo)
{
    enum Where
    {
        kTop,
        kMiddle,
        kBottom
    };
    const char *const kNames[] = {"top", "middle", "bottom"};
    constexpr int kRows = 3000;
    for (const Where in : {kTop, kMiddle, kBottom}) {
        for (const Where out : {kTop, kMiddle, kBottom}) {
            SCOPED_TRACE(std::string("in at the ") + kNames[in] + ", out from the " + kNames[out]);
            const auto place = [&](Where where, int nCount) {
                return where == kTop ? 0 : where == kMiddle ? nCount / 2 : nCount;
            };
            for (int n = 0; n < kRows; ++n)
                Insert(place(in, ListCount()));
            ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel());
            while (ListCount() > 0) {
                SetIn(kList, ListRow(std::min(place(out, ListCount()), ListCount() - 1)), false);
                if (ListCount() % 97 == 0)
                    EraseLeft();
                if (ListCount() == kRows / 2) {
                    ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel());
                }
            }
            EraseLeft();
            ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel());
            Insert(0);
            ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel());
            SetIn(kList, 0, false);
            EraseLeft();
        }
    }
}

// What a list control does between and in its updates, at random: rows come anywhere, leave
// the list, enter and leave the view, and go once they are in neither; now and then every row
// leaves the list, or the view, at once.
TEST_F(ListRowsTest, AnswersLikeAPlainListThroughRandomChanges)
{
    std::mt19937 random(29);
    const auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto belowCount = [&](int nExtra) {
        return static_cast<int>(below(static_cast<std::size_t>(ListCount() + nExtra)));
    };
    for (int nStep = 0; nStep < 20000; ++nStep) {
        SCOPED_TRACE(nStep);
        const std::size_t nAction = below(100);
        if (nAction < 45 && m_model.size() < 2500) {
            Insert(below(2) == 0 ? 0 : belowCount(1));
        } else if (nAction < 70 && ListCount() > 0) {
            SetIn(kList, ListRow(belowCount(0)), false);
        } else if (nAction < 85 && !m_model.empty()) {
            const std::size_t nRow = below(m_model.size());
            SetIn(kView, nRow, !m_model[nRow].bView);
        } else if (nAction < 99) {
            EraseLeft();
        } else {
            const CListRows::Order order = below(2) == 0 ? kList : kView;
            m_rows.Clear(order);
            for (Expected &expected : m_model)
                (order == kList ? expected.bList : expected.bView) = false;
        }
        if (nStep % 250 == 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel());
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel());
}

}  // namespace
