#pragma once

// Whether the environment that started the suite held QT_NO_GLIB (the test main makes its
// application the way the program does, which sets it for a moment).
bool SuiteStartedWithQtNoGlib();
