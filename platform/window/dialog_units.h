#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// Dialog units, as dialog templates are mapped: x·cx/4 and y·cy/8 pixels, where cx is the
// font's average character width (the mean advance of the 52 Latin letters, rounded up) and cy
// its line height. A layout in dialog units keeps its proportions at any font size and scale.
// Rounding cx down, as the classic mapping may, would squeeze the texts of a font whose
// capitals and punctuation are wide for its average letter: Nimbus Sans 8 pt averages 6.4
// pixels a letter, and a label sized for 15 characters at 6 fell 2 pixels short.
QSize DialogBaseUnits(const QFont &font);
QRect MapDialogRect(const QRect &rectDialogUnits, const QSize &baseUnits);
