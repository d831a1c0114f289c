/*
 * Declares the program's menu, dialog layouts and strings as constexpr tables, and exposes them
 * through the templates and loaders that resources.h declares. Each exported template carries a
 * numeric resource identifier from resource.h beside its pointers into these tables. The string,
 * icon and cursor loaders read the tables or the Qt resource files on every call and keep no
 * state.
 */
#include "res/resource.h"
#include "res/resources.h"
#include "res/version.h"

#include <QPixmap>

namespace {

// clang-format off
// Menu 132: the menu bar of the main window and the connection table's context menu.
constexpr MenuItemTemplate kManageConnectionsItems[] = {
    {"ReConnect",        ID_MANAGECONNECTIONS_RECONNECT},
    {nullptr,            0},
    {"Disconnect",       ID_MANAGECONNECTIONS_DISCONNECT},
    {nullptr,            0},
    {"Close Connection", ID_MANAGECONNECTIONS_CLOSECONNECTION},
};
// One popup, titled Manage Connections, wraps the items above; the entries with no text and id 0
// sit between the three commands.
constexpr MenuPopupTemplate kConnectionMenuPopups[] = {
    {"Manage Connections", kManageConnectionsItems},
};

// Dialog 102, the main window: 420 x 337 dialog units. Template order is the Tab order of the
// controls marked kTabStop; each label names the control in its buddy column. The banner's
// accessible name is the product it advertises.
constexpr ControlTemplate kRelayControls[] = {
    // kind                       id                         text                  x    y    cx   cy  style                        buddy, accessible name
    {ControlKind::Label,         IDC_STATIC,                "Port to Listen:",    11,  112, 44,  8,  kNoStyle,                    IDC_LISTEN_PORT},
    {ControlKind::Bitmap,        IDC_BANNER,                ":/res/banner.png",   7,   7,   407, 54, kNotify | kSunken,          0, "Skylark Notes 3"},
    {ControlKind::GroupBox,      IDC_STATIC,                "Client Side",        7,   80,  162, 50, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Interface:",         11,  93,  31,  8,  kNoStyle,                    IDC_CLIENT_INTERFACE},
    {ControlKind::Label,         IDC_STATIC,                "IP:",                180, 111, 10,  8,  kNoStyle,                    IDC_TARGET_HOST},
    {ControlKind::Label,         IDC_STATIC,                "Port:",              267, 111, 16,  8,  kNoStyle,                    IDC_TARGET_PORT},
    {ControlKind::Edit,          IDC_LISTEN_PORT,           nullptr,              59,  109, 40,  14, kTabStop | kBorder},
    {ControlKind::Edit,          IDC_TARGET_PORT,           nullptr,              287, 108, 40,  14, kTabStop | kBorder},
    {ControlKind::Edit,          IDC_TARGET_HOST,           nullptr,              193, 108, 69,  14, kTabStop | kBorder},
    {ControlKind::DropList,      IDC_CLIENT_INTERFACE,      nullptr,              59,  92,  103, 44, kTabStop | kVScroll},
    {ControlKind::PushButton,    IDC_START_FORWARDING,      "Start Forwarding",   338, 92,  66,  14, kTabStop},
    {ControlKind::PushButton,    IDC_STOP,                  "Stop",               338, 108, 66,  14, kTabStop},
    {ControlKind::ListView,      IDC_CONNECTIONS,           "Connections",        7,   144, 406, 186, kTabStop | kBorder},
    {ControlKind::Label,         IDC_LINK,                  "Skylark Notes 3 keeps every note, sketch and link in one searchable notebook.",
                                                                                  10,  66,  335, 8,  kNotify | kGroup},
    {ControlKind::PushButton,    IDC_DOWNLOAD_NOW,          "Download Now!",      348, 62,  61,  17, kTabStop},
    {ControlKind::GroupBox,      IDC_STATIC,                "Forwading Side",     174, 80,  239, 50, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Interface:",         179, 93,  31,  8,  kNoStyle,                    IDC_FORWARDING_INTERFACE},
    {ControlKind::DropList,      IDC_FORWARDING_INTERFACE,  nullptr,              227, 92,  103, 44, kTabStop | kVScroll},
};

// Dialog 100, the About box: 235 x 55 dialog units.
constexpr ControlTemplate kAboutControls[] = {
    {ControlKind::Icon,          IDC_STATIC,                ":/res/icon32.png",   11,  17,  20,  20, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Ferrolink Version " FERROLINK_VERSION, 40, 10, 119, 8, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Copyright (C) 2026", 40,  25,  119, 8,  kNoStyle},
    {ControlKind::DefPushButton, 1,                         "OK",                 178, 7,   50,  14, kTabStop | kGroup},
};

struct StringEntry
{
    int nID;
    const char *text;
};
// Any identifier not listed here makes LoadResString return an empty string.
constexpr StringEntry kStringTable[] = {
    {IDS_ABOUTBOX,            "&About Ferrolink..."},
    {IDP_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
};
// clang-format on

}  // namespace

// The menu's resource identifier comes first, then the popups the menu is built from.
const MenuTemplate kConnectionMenu = {IDR_CONNECTION_MENU, kConnectionMenuPopups};

// Positional aggregate initialisation. The values follow DialogTemplate's member order:
// identifier, caption, the 420 x 337 size, font face and point size, then the two flags, the menu
// and the controls. A change to that member order would shift these values without any error. The
// 337-unit height leaves room for the connection list, which ends at 144 + 186 = 330. The 50-unit
// group boxes end at 130, above that list.
const DialogTemplate kRelayDialogTemplate = {
    IDD_RELAY_DIALOG,      "Ferrolink",      420,           337, "MS Sans Serif", 8,
    /*bSysMenu=*/true,
    /*bMinimizeBox=*/true, &kConnectionMenu, kRelayControls};

// The same positional order as the main window; the About box has no menu and no minimize box.
const DialogTemplate kAboutDialogTemplate = {
    IDD_ABOUTBOX,           "About Ferrolink", 235,           55, "MS Sans Serif", 8,
    /*bSysMenu=*/true,
    /*bMinimizeBox=*/false, nullptr,           kAboutControls};

// Scans the table in order; the first matching identifier wins, and an unknown one gives an empty
// QString.
QString LoadResString(int nID)
{
    for (const StringEntry &entry : kStringTable) {
        if (entry.nID == nID)
            return QString::fromUtf8(entry.text);
    }
    return {};
}

// Each file becomes another size of one icon, from 128 down to 16 pixels, and Qt picks the nearest
// size for each use.
QIcon LoadAppIcon()
{
    QIcon icon;
    for (const char *path :
         {":/res/icon128.png", ":/res/icon32.png", ":/res/icon24.png", ":/res/icon16.png"})
        icon.addFile(QString::fromLatin1(path));
    return icon;
}

// Returns false without touching rCursor when the picture cannot be loaded. Otherwise the hot spot
// is pixel (5, 0) of the picture, counted from its top-left corner.
bool LoadHandCursor(QCursor &rCursor)
{
    const QPixmap picture(QStringLiteral(":/res/hand.png"));
    if (picture.isNull())
        return false;
    rCursor = QCursor(picture, 5, 0);
    return true;
}
