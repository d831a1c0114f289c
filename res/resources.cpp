/*
 * Holds the program's fixed resources as compile-time tables and turns them into Qt objects on
 * request. The menu, dialog and string tables are constexpr arrays in an unnamed namespace. The
 * exported kConnectionMenu and the two DialogTemplate values only point at those arrays, so
 * nothing is built until the dialog code reads a template. LoadResString searches the string
 * table. The icon and cursor loaders read pictures from the Qt resource paths under :/res/, or
 * draw the moving mark in code, and keep no state between calls.
 */
#include "res/resources.h"

#include "res/resource_ids.h"
#include "res/version.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace {

// clang-format off
// The menu bar of the main window and the connection table's context menu.
constexpr MenuItemTemplate kManageConnectionsItems[] = {
    {"ReConnect",        ID_MANAGECONNECTIONS_RECONNECT},
    {nullptr,            0},
    {"Disconnect",       ID_MANAGECONNECTIONS_DISCONNECT},
    {nullptr,            0},
    {"Close Connection", ID_MANAGECONNECTIONS_CLOSECONNECTION},
};
// One popup, titled Manage Connections, holding the three commands above; the entries with no text
// and id 0 sit between those commands.
constexpr MenuPopupTemplate kConnectionMenuPopups[] = {
    {"Manage Connections", kManageConnectionsItems},
};

// The main window: 420 x 351 dialog units. Template order is the Tab order of the
// controls marked kTabStop; each label names the control in its buddy column. The banner's
// accessible name is the product it advertises.
constexpr ControlTemplate kRelayControls[] = {
    // kind                       id                         text                  x    y    cx   cy  style     buddy, accessible name
    {ControlKind::Label,         IDC_STATIC,                "Port to Listen:",    11,  112, 44,  8,  kNoStyle, IDC_LISTEN_PORT},
    {ControlKind::Bitmap,        IDC_BANNER,                ":/res/banner.png",   7,   7,   407, 54, kSunken,  0, "Skylark Notes 3"},
    {ControlKind::GroupBox,      IDC_STATIC,                "Client Side",        7,   80,  162, 66, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Interface:",         11,  93,  31,  8,  kNoStyle, IDC_CLIENT_INTERFACE},
    {ControlKind::Label,         IDC_STATIC,                "IP:",                180, 111, 10,  8,  kNoStyle, IDC_TARGET_HOST},
    {ControlKind::Label,         IDC_STATIC,                "Port:",              267, 111, 16,  8,  kNoStyle, IDC_TARGET_PORT},
    {ControlKind::Edit,          IDC_LISTEN_PORT,           nullptr,              59,  109, 40,  14, kTabStop},
    {ControlKind::Label,         IDC_STATIC,                "Allowed:",           11,  128, 44,  8,  kNoStyle, IDC_ALLOWED_CLIENTS},
    {ControlKind::Edit,          IDC_ALLOWED_CLIENTS,       nullptr,              59,  125, 103, 14, kTabStop},
    {ControlKind::Edit,          IDC_TARGET_PORT,           nullptr,              287, 108, 40,  14, kTabStop},
    {ControlKind::Edit,          IDC_TARGET_HOST,           nullptr,              193, 108, 69,  14, kTabStop},
    {ControlKind::DropList,      IDC_CLIENT_INTERFACE,      nullptr,              59,  92,  103, 44, kTabStop},
    {ControlKind::PushButton,    IDC_START_FORWARDING,      "Start Forwarding",   338, 92,  66,  14, kTabStop},
    {ControlKind::PushButton,    IDC_STOP,                  "Stop",               338, 108, 66,  14, kTabStop},
    {ControlKind::ListView,      IDC_CONNECTIONS,           "Connections",        7,   152, 406, 178, kTabStop},
    {ControlKind::Label,         IDC_STATUS,                "Not forwarding",     7,   335, 320, 9,  kNoStyle},
    {ControlKind::Label,         IDC_TRAFFIC_GRAPH,         nullptr,              333, 333, 80,  14, kNoStyle, 0, "Traffic of the last minute"},
    {ControlKind::Label,         IDC_LINK,                  "Skylark Notes 3 keeps every note, sketch and link in one searchable notebook.",
                                                                                  10,  66,  335, 8,  kNoStyle},
    {ControlKind::PushButton,    IDC_DOWNLOAD_NOW,          "Download Now!",      348, 62,  61,  17, kTabStop},
    {ControlKind::GroupBox,      IDC_STATIC,                "Forwading Side",     174, 80,  239, 66, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Interface:",         179, 93,  31,  8,  kNoStyle, IDC_FORWARDING_INTERFACE},
    {ControlKind::DropList,      IDC_FORWARDING_INTERFACE,  nullptr,              227, 92,  103, 44, kTabStop},
};

// The About box: 235 x 55 dialog units.
constexpr ControlTemplate kAboutControls[] = {
    {ControlKind::Icon,          IDC_STATIC,                ":/res/icon32.png",   11,  17,  20,  20, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Ferrolink Version " FERROLINK_VERSION, 40, 10, 119, 8, kNoStyle},
    {ControlKind::Label,         IDC_STATIC,                "Copyright (C) 2026", 40,  25,  119, 8,  kNoStyle},
    {ControlKind::DefPushButton, 1,                         "OK",                 178, 7,   50,  14, kTabStop},
};

// One row of the string table: an identifier from resource_ids.h and its text.
struct StringEntry
{
    int nID;
    const char *text;
};
// LoadResString scans this table in order, so an identifier listed twice would only ever yield its
// first text. The Options entry ends in a single non-ASCII ellipsis character, which is why
// LoadResString decodes each text as UTF-8.
constexpr StringEntry kStringTable[] = {
    {IDS_ABOUTBOX,            "&About Ferrolink..."},
    {IDS_OPTIONSBOX,          "Forwarding &Options…"},
    {IDP_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
};
// clang-format on

}  // namespace

const MenuTemplate kConnectionMenu = {kConnectionMenuPopups};

// The height of 351 dialog units makes room for the lowest controls: the status label ends at 335
// + 9 = 344 and the traffic graph at 333 + 14 = 347. The Client Side group box ends at 80 + 66 =
// 146, so it encloses the Allowed edit, which ends at 125 + 14 = 139, and the connection list
// below starts at 152. pMenu gives the window the Manage Connections menu bar.
const DialogTemplate kRelayDialogTemplate = {
    .caption = "Ferrolink",
    .cx = 420,
    .cy = 351,
    .nPointSize = 8,
    .bSysMenu = true,
    .bMinimizeBox = true,
    .pMenu = &kConnectionMenu,
    .controls = kRelayControls,
};

// The About box has no menu and, unlike the main window, no minimize box.
const DialogTemplate kAboutDialogTemplate = {
    .caption = "About Ferrolink",
    .cx = 235,
    .cy = 55,
    .nPointSize = 8,
    .bSysMenu = true,
    .bMinimizeBox = false,
    .pMenu = nullptr,
    .controls = kAboutControls,
};

// Returns the first entry with a matching identifier. Any identifier not in the table, IDC_STATIC
// for one, gives an empty QString.
QString LoadResString(int nID)
{
    for (const StringEntry &entry : kStringTable) {
        if (entry.nID == nID)
            return QString::fromUtf8(entry.text);
    }
    return {};
}

// Each file adds one more size to the same icon, from 128 down to 16 pixels, so Qt can pick the
// size nearest to what each place asks for.
QIcon LoadAppIcon()
{
    QIcon icon;
    for (const char *path :
         {":/res/icon128.png", ":/res/icon32.png", ":/res/icon24.png", ":/res/icon16.png"})
        icon.addFile(QString::fromLatin1(path));
    return icon;
}

QIcon LoadMovingIcon()
{
    // Drawn at each scale the screen may have, so that it stays sharp.
    QIcon icon;
    // Each size is drawn on a 16-unit grid that painter.scale stretches to the picture. At 32
    // pixels the scale is 2, so the triangle corner at (2.5, 9) lands at (5, 18).
    for (const int nSize : {16, 32}) {
        QPixmap picture(nSize, nSize);
        // A transparent start, so that only the two arrows show over the status cell.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // No outline: every shape is a plain fill in the current brush.
        painter.setPen(Qt::NoPen);
        painter.scale(nSize / 16.0, nSize / 16.0);
        painter.setBrush(QColor(0x1d, 0x6f, 0xc4));  // up: client to target
        // The upward arrow, in the left half, is a triangle tip over a bar; the downward arrow on
        // the right has the same parts in the mirrored order.
        painter.drawPolygon(QPolygonF({{2.5, 9}, {5.5, 3}, {8.5, 9}}));
        painter.drawRect(QRectF(4.5, 8.5, 2, 4.5));
        painter.setBrush(QColor(0x2e, 0x8b, 0x57));  // down: target to client
        painter.drawPolygon(QPolygonF({{7.5, 7}, {10.5, 13}, {13.5, 7}}));
        painter.drawRect(QRectF(9.5, 3, 2, 4.5));
        // Painting ends before the picture is handed to the icon.
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

bool LoadHandCursor(QCursor &rCursor)
{
    const QPixmap picture(QStringLiteral(":/res/hand.png"));
    // isNull holds both when the file is missing from the resources and when Qt cannot decode it.
    if (picture.isNull())
        return false;
    rCursor = QCursor(picture, 5, 0);
    return true;
}
