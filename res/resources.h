#pragma once

#include "platform/window/dialog_template.h"

#include <QCursor>
#include <QIcon>
#include <QString>

// The program's resources: window layouts, the menu, the string table and the pictures.

extern const DialogTemplate kRelayDialogTemplate;  // the main window
extern const DialogTemplate kAboutDialogTemplate;  // the About box
extern const MenuTemplate kConnectionMenu;         // "Manage Connections"

// The text of string nID, or the empty text if there is none.
QString LoadResString(int nID);
// The program's icon with all its sizes.
QIcon LoadAppIcon();
// The mark of a connection whose bytes are moving: an arrow up and an arrow down, for the status
// cell of its row.
QIcon LoadMovingIcon();
// Sets rCursor to the pointing hand, hot spot at the finger tip (5,0), and returns true; returns
// false and leaves rCursor as it was when the picture is missing.
bool LoadHandCursor(QCursor &rCursor);
