/*
 * Writes an autostart entry for each of three program paths into a temporary folder, checks its
 * header and expected Exec line, then removes it and checks it is gone. Where
 * desktop-file-validate is found on the PATH, each written file must also pass it; otherwise the
 * test is marked skipped once all cases have run.
 */
#include "ui/autostart_entry.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The autostart entry that Start at Login writes: what it runs, quoted as the format asks, and
// valid for the desktop's own checker where it is installed.

namespace {

TEST(AutostartEntryTest, RunsTheForwardsHiddenInTheTrayAndIsAValidDesktopEntry)
{
    QTemporaryDir folder;
    // The expected lines show the quoting: a path with a space goes in double quotes; in the
    // third, the single backslash becomes four in the file, the dollar gets two before it, and %
    // is doubled.
    struct
    {
        const char *program;
        const char *exec;
    } const cases[] = {
        {"/usr/bin/ferrolink", "Exec=/usr/bin/ferrolink --tray --hidden --forward db --forward "
                               "web.2\n"},
        {"/opt/my apps/ferrolink", "Exec=\"/opt/my apps/ferrolink\" --tray --hidden --forward db "
                                   "--forward web.2\n"},
        {"/opt/$x\\y/100%/ferrolink", "Exec=\"/opt/\\\\$x\\\\\\\\y/100%%/ferrolink\" --tray "
                                      "--hidden --forward db --forward web.2\n"},
    };
    const QString strValidate =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    for (const auto &test : cases) {
        SCOPED_TRACE(test.program);
        const CAutostartEntry entry(folder.filePath(QStringLiteral("autostart/ferrolink.desktop")));
        QString strError;
        ASSERT_TRUE(entry.Write(QString::fromUtf8(test.program), {"db", "web.2"}, strError))
            << strError.toStdString();
        EXPECT_TRUE(entry.Exists());
        QFile file(entry.Path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        EXPECT_TRUE(contents.startsWith("[Desktop Entry]\nType=Application\n"));
        EXPECT_TRUE(contents.contains(test.exec)) << contents.toStdString();
        if (!strValidate.isEmpty()) {
            QProcess validate;
            validate.start(strValidate, {entry.Path()});
            ASSERT_TRUE(validate.waitForFinished(10000));
            EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
            // Any output on stdout fails the case even when the exit code is 0.
            EXPECT_EQ(validate.readAllStandardOutput(), "");
        }
        ASSERT_TRUE(entry.Remove(strError));
        EXPECT_FALSE(entry.Exists());
    }
    // Skipping after the loop lets every other check run first.
    if (strValidate.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed: the entries were not validated";
}

}  // namespace
