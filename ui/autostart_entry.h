#pragma once

#include <QString>
#include <QStringList>

// The desktop's autostart entry for Ferrolink (freedesktop's Desktop Application Autostart):
// ferrolink.desktop in the autostart folder of the user's configuration folder
// (~/.config/autostart, or $XDG_CONFIG_HOME/autostart) unless a path is given. At login it runs
// the program in the tray, hidden, with the saved forwards it names. A plain value; the file
// is the state.
class CAutostartEntry
{
public:
    explicit CAutostartEntry(const QString &strPath = DefaultPath());

    static QString DefaultPath();
    const QString &Path() const { return m_strPath; }

    // Whether the entry is there.
    bool Exists() const;
    // The entry's text: strProgram (quoted as the format asks where needed) with
    // --tray --hidden and a --forward for each name of forwards.
    static QString Contents(const QString &strProgram, const QStringList &forwards);
    // Writes Contents (a new file renamed into place, the folder made if needed). False, with
    // rstrError naming the file, when it cannot be written; an old entry then stays as it was.
    bool Write(const QString &strProgram, const QStringList &forwards, QString &rstrError) const;
    // Removes the entry; true when it is not there afterwards. False, with rstrError.
    bool Remove(QString &rstrError) const;

private:
    QString m_strPath;
};
