/*
 * Forwards each call to the QComboBox that the CWnd wraps and reads the widget afresh every time,
 * with nothing cached; an index that does not exist comes back as -1 from every call that takes or
 * returns one.
 */
#include "platform/window/combo_box.h"

#include <QComboBox>

QComboBox *CComboBox::Combo() const
{
    // The cast is unchecked: the bound widget must really be a QComboBox.
    return static_cast<QComboBox *>(m_pWidget);
}

int CComboBox::AddString(const QString &strItem)
{
    Combo()->addItem(strItem);
    return Combo()->count() - 1;
}

void CComboBox::ResetContent()
{
    Combo()->clear();
}

int CComboBox::FindStringExact(const QString &strItem) const
{
    return Combo()->findText(strItem, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

int CComboBox::GetCount() const
{
    return Combo()->count();
}

int CComboBox::GetCurSel() const
{
    return Combo()->currentIndex();
}

int CComboBox::SetCurSel(int nIndex)
{
    // -1 passes this check and clears the selection, while an index equal to the count is
    // rejected: with 3 items, 3 gives -1 and 2 is selected.
    if (nIndex < -1 || nIndex >= Combo()->count())
        return -1;
    Combo()->setCurrentIndex(nIndex);
    return nIndex;
}

int CComboBox::GetLBText(int nIndex, QString &rString) const
{
    if (nIndex < 0 || nIndex >= Combo()->count())
        return -1;
    rString = Combo()->itemText(nIndex);
    return static_cast<int>(rString.size());
}
