#pragma once

#include "platform/window/dialog_template.h"

#include <QString>
#include <cstdint>
#include <memory>

class QAction;
class QMenu;
class QWidget;

inline constexpr std::uint32_t MF_STRING = 0x0000;
inline constexpr std::uint32_t MF_SEPARATOR = 0x0800;
inline constexpr std::uint32_t MF_UNCHECKED = 0x0000;
inline constexpr std::uint32_t MF_CHECKED = 0x0008;

// Receives the command of a chosen menu item.
class CCmdTarget
{
public:
    virtual ~CCmdTarget() = default;
    virtual void OnCommand(std::uint32_t nID) = 0;
};

// A menu: either the loaded copy of a menu template (whose items are pop-ups) or one pop-up.
// A loaded menu owns its pop-ups; DestroyMenu (or the destructor) frees them.
class CMenu
{
public:
    CMenu();
    ~CMenu();
    CMenu(const CMenu &) = delete;
    CMenu &operator=(const CMenu &) = delete;

    // Makes a new copy of the template's menu. Returns false if this object holds one already.
    bool LoadMenu(const MenuTemplate &menuTemplate);
    void DestroyMenu();
    // The pop-up at nPos, owned by this menu; nullptr if there is none.
    CMenu *GetSubMenu(int nPos);

    // Appends an item (MF_STRING with its command id and text) or a separator (MF_SEPARATOR).
    bool AppendMenu(std::uint32_t nFlags, std::uint32_t nIDNewItem = 0,
                    const QString &strItem = {});

    // Puts a check mark at the item of command nID (MF_CHECKED) or takes it away (MF_UNCHECKED).
    // Returns the mark it had, MF_CHECKED or MF_UNCHECKED; 0xFFFFFFFF when there is no such
    // item. Choosing the item leaves its mark as it is: the command's handler sets it.
    std::uint32_t CheckMenuItem(std::uint32_t nIDCheckItem, std::uint32_t nCheck);
    // MF_CHECKED or MF_UNCHECKED for the item of command nID; 0xFFFFFFFF when there is none.
    std::uint32_t GetMenuState(std::uint32_t nID) const;

    // Shows this pop-up with its top-left corner at screen point (x, y), owned by pOwner, and
    // returns when it closes. The chosen item's command is posted to pTarget: it runs after the
    // caller's handler has returned, like any other command.
    bool TrackPopupMenu(int x, int y, QWidget *pOwner, CCmdTarget *pTarget);

    // The QMenu behind a pop-up, for a menu bar or a button to show.
    QMenu *GetQMenu() const { return m_pMenu; }
    // Sends every command of this pop-up (and its pop-ups) to pTarget when chosen.
    void RouteCommands(CCmdTarget *pTarget);

private:
    // The item of command nID in this menu or its pop-ups, or nullptr.
    QAction *FindItem(std::uint32_t nID) const;

    QMenu *m_pMenu = nullptr;  // the pop-up (or the container of the pop-ups)
    bool m_bOwned = false;
    std::vector<std::unique_ptr<CMenu>> m_subMenus;
};
