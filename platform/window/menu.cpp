/*
 * Builds Qt menus from a menu template and lets callers address items by command id. LoadMenu
 * creates one QMenu per pop-up, stores each item's id in its QAction's data, and keeps a CMenu
 * wrapper per pop-up that does not own its QMenu. FindItem looks actions up by that data;
 * CheckMenuItem and GetMenuState rely on it. A chosen command reaches a CCmdTarget in one of two
 * ways: posted after TrackPopupMenu's exec returns, or directly through the triggered connection
 * that RouteCommands makes.
 */
#include "platform/window/menu.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>

CMenu::CMenu() = default;

CMenu::~CMenu()
{
    DestroyMenu();
}

bool CMenu::LoadMenu(const MenuTemplate &menuTemplate)
{
    // A second load would leak the first QMenu, so it is refused.
    if (m_pMenu != nullptr)
        return false;
    m_pMenu = new QMenu;
    m_bOwned = true;
    for (const MenuPopupTemplate &popup : menuTemplate.popups) {
        QMenu *pPopup = m_pMenu->addMenu(QString::fromUtf8(popup.text));
        for (const MenuItemTemplate &item : popup.items) {
            if (item.text == nullptr) {
                pPopup->addSeparator();
            } else {
                QAction *pAction = pPopup->addAction(QString::fromUtf8(item.text));
                pAction->setData(item.nID);
            }
        }
        // The wrapper's m_bOwned stays false, so its DestroyMenu leaves the QMenu for the top menu
        // to delete.
        auto pSub = std::make_unique<CMenu>();
        pSub->m_pMenu = pPopup;  // owned by m_pMenu
        m_subMenus.push_back(std::move(pSub));
    }
    return true;
}

void CMenu::DestroyMenu()
{
    // The wrappers go first; the QMenus they point at are children of m_pMenu and are deleted with
    // it.
    m_subMenus.clear();
    if (m_bOwned)
        delete m_pMenu;
    m_pMenu = nullptr;
    m_bOwned = false;
}

CMenu *CMenu::GetSubMenu(int nPos)
{
    return nPos >= 0 && nPos < static_cast<int>(m_subMenus.size()) ? m_subMenus[nPos].get()
                                                                   : nullptr;
}

bool CMenu::AppendMenu(std::uint32_t nFlags, std::uint32_t nIDNewItem, const QString &strItem)
{
    if (m_pMenu == nullptr)
        return false;
    if (nFlags & MF_SEPARATOR) {
        m_pMenu->addSeparator();
    } else {
        QAction *pAction = m_pMenu->addAction(strItem);
        pAction->setData(nIDNewItem);
    }
    return true;
}

QAction *CMenu::FindItem(std::uint32_t nID) const
{
    if (m_pMenu == nullptr)
        return nullptr;
    // The search is recursive, so actions in pop-ups are found too; if ids repeat, the first match
    // wins.
    for (QAction *pAction : m_pMenu->findChildren<QAction *>()) {
        // A pop-up's own entry has no id in its data, which would read as 0, so it is skipped.
        if (!pAction->isSeparator() && pAction->menu() == nullptr &&
            pAction->data().toUInt() == nID)
            return pAction;
    }
    return nullptr;
}

std::uint32_t CMenu::CheckMenuItem(std::uint32_t nIDCheckItem, std::uint32_t nCheck)
{
    QAction *pAction = FindItem(nIDCheckItem);
    if (pAction == nullptr)
        return 0xFFFFFFFF;
    // Taken before the change, so the caller gets the previous mark.
    const std::uint32_t nWas = pAction->isChecked() ? MF_CHECKED : MF_UNCHECKED;
    // Qt turns a checkable action's mark over as it is chosen, before its command runs; here
    // the mark is turned back at once, and stays until the command's handler sets it.
    static constexpr char kSettingMark[] = "ferrolinkSettingMark";
    // The handler is connected only when the action first becomes checkable, so repeated calls add
    // no second handler.
    if (!pAction->isCheckable()) {
        pAction->setCheckable(true);
        QObject::connect(pAction, &QAction::toggled, pAction, [pAction](bool bChecked) {
            if (!pAction->property(kSettingMark).toBool()) {
                const QSignalBlocker blocker(pAction);
                pAction->setChecked(!bChecked);
            }
        });
    }
    // The flag lets the handler tell this change from a user's choice; without it, the handler
    // would undo the setChecked at once.
    pAction->setProperty(kSettingMark, true);
    pAction->setChecked((nCheck & MF_CHECKED) != 0);
    pAction->setProperty(kSettingMark, false);
    return nWas;
}

std::uint32_t CMenu::GetMenuState(std::uint32_t nID) const
{
    const QAction *pAction = FindItem(nID);
    if (pAction == nullptr)
        return 0xFFFFFFFF;
    return pAction->isChecked() ? MF_CHECKED : MF_UNCHECKED;
}

bool CMenu::TrackPopupMenu(int x, int y, QWidget *pOwner, CCmdTarget *pTarget)
{
    if (m_pMenu == nullptr || pOwner == nullptr)
        return false;
    // exec runs its own event loop until the menu closes, and returns nullptr if it is dismissed.
    QAction *pChosen = m_pMenu->exec(QPoint(x, y));
    if (pChosen && !pChosen->isSeparator() && pTarget) {
        // Posted to the owner, like a command message: it runs once the caller has returned,
        // and not at all if the owner is gone by then.
        const std::uint32_t nID = pChosen->data().toUInt();
        QMetaObject::invokeMethod(
            pOwner, [pTarget, nID] { pTarget->OnCommand(nID); }, Qt::QueuedConnection);
    }
    return true;
}

void CMenu::RouteCommands(CCmdTarget *pTarget)
{
    QObject::connect(m_pMenu, &QMenu::triggered, [this, pTarget](QAction *pAction) {
        // Separators and pop-up entries carry no command.
        if (pAction->isSeparator() || pAction->menu())
            return;
        pTarget->OnCommand(pAction->data().toUInt());
    });
}
