/*
 * Checks the test main's handler: a warning and a critical message each cause exactly one
 * non-fatal failure containing their text. A listed machine warning and a debug message cause
 * none; otherwise this test would fail.
 */
#include <QtGlobal>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST(TestMainTest, AQtWarningFailsTheTestUnlessItComesFromTheMachine)
{
    EXPECT_NONFATAL_FAILURE(qWarning("QObject::connect: signal not found in QHeaderView"),
                            "signal not found in QHeaderView");
    EXPECT_NONFATAL_FAILURE(qCritical("QPainter::begin: Paint device returned engine == 0"),
                            "Paint device");
    // Allowed by name: the test machine has no runtime directory.
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-test'");
    qDebug("debug output is not a warning");
}

}  // namespace
