/*
 * Builds, writes and removes a freedesktop autostart file for the program. Contents assembles the
 * Exec line from the program path and the forward names, each passed through ExecArgument so that
 * the launcher splits and unescapes it back into the same argument. Write puts that text in place
 * through QSaveFile, and Remove deletes it.
 */
#include "ui/autostart_entry.h"

#include "res/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace {

// An argument of the Exec key: quoted where it holds a reserved character, with '"', '`', '$'
// and '\' escaped inside the quotes; then, as every string value, with '\' escaped again and
// '%' doubled (a field code otherwise).
QString ExecArgument(const QString &strArgument)
{
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString strQuoted = strArgument;
    // Text without a reserved character keeps no quotes, so "/usr/bin/ferrolink" is used as it is;
    // "/opt/My App/x" holds a space and becomes "\"/opt/My App/x\"".
    if (std::any_of(strArgument.begin(), strArgument.end(),
                    [](QChar c) { return kReserved.contains(c); })) {
        strQuoted.clear();
        for (const QChar c : strArgument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                strQuoted += u'\\';
            strQuoted += c;
        }
        strQuoted = u'"' + strQuoted + u'"';
    }
    // This second escaping also applies to the quoted form: a\b c becomes "a\\b c" inside quotes,
    // and then "a\\\\b c" in the file.
    strQuoted.replace(u'\\', QStringLiteral("\\\\"));
    // '%' is not reserved, so an argument such as 50% is changed only by this step and is written
    // as 50%%.
    strQuoted.replace(u'%', QStringLiteral("%%"));
    return strQuoted;
}

}  // namespace

CAutostartEntry::CAutostartEntry(const QString &strPath) : m_strPath(strPath) {}

QString CAutostartEntry::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/ferrolink.desktop");
}

bool CAutostartEntry::Exists() const
{
    return QFileInfo::exists(m_strPath);
}

QString CAutostartEntry::Contents(const QString &strProgram, const QStringList &forwards)
{
    QStringList exec{ExecArgument(strProgram), QStringLiteral("--tray"),
                     QStringLiteral("--hidden")};
    for (const QString &strName : forwards)
        exec << QStringLiteral("--forward") << ExecArgument(strName);
    // The multi-argument arg fills %1, %2 and %3 in one pass, so a '%' in a forward name or the
    // path is not taken as a further placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Ferrolink\n"
                          "Comment=Starts the saved forwards %1 in the tray\n"
                          "Exec=%2\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(forwards.join(QStringLiteral(", ")), exec.join(u' '),
             QStringLiteral(FERROLINK_APP_ID));
}

bool CAutostartEntry::Write(const QString &strProgram, const QStringList &forwards,
                            QString &rstrError) const
{
    QSaveFile file(m_strPath);
    // A folder that cannot be made, a file that cannot be opened and a failed commit all take the
    // error path. QSaveFile discards its temporary copy unless commit succeeds.
    if (QDir().mkpath(QFileInfo(m_strPath).absolutePath()) && file.open(QIODevice::WriteOnly)) {
        file.write(Contents(strProgram, forwards).toUtf8());
        if (file.commit())
            return true;
    }
    rstrError = QStringLiteral("The autostart entry %1 could not be written: %2.")
                    .arg(QDir::toNativeSeparators(m_strPath), file.errorString());
    return false;
}

bool CAutostartEntry::Remove(QString &rstrError) const
{
    QFile file(m_strPath);
    // An absent entry counts as removed, so removing it twice succeeds both times.
    if (!file.exists() || file.remove())
        return true;
    rstrError = QStringLiteral("The autostart entry %1 could not be removed: %2.")
                    .arg(QDir::toNativeSeparators(m_strPath), file.errorString());
    return false;
}
