#pragma once

#include "net/forward_options.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QSettings;

// A forward kept under a name: the form's values and the forwarding options, as Start
// Forwarding would take them. A plain value.
struct CSavedForward
{
    QString strName;
    QString strClientInterface;  // an address's standard text; "" for every interface
    std::uint16_t nListenPort = 0;
    QString strForwardingInterface;  // as strClientInterface; "" for any interface
    QString strTargetHost;           // an address (IPv6 without brackets) or a host name
    std::uint16_t nTargetPort = 0;
    QString strAllowedClients;  // addresses and ranges; empty: everyone
    CForwardOptions options;

    bool operator==(const CSavedForward &) const = default;
};

// The saved forwards: an INI file (QSettings), one group a forward, readable and editable by
// hand. It lives in the user's configuration folder (ferrolink/forwards.ini there:
// ~/.config/ferrolink/forwards.ini, or under $XDG_CONFIG_HOME) unless a path is given. Nothing
// is written but by Save, and never over a file with a damaged entry: a crash or a full disk
// mid-save leaves the old file whole, as the new file is written beside it and renamed over it.
//
//   [db]
//   listen-interface=127.0.0.1     (all: every interface)
//   listen-port=5432
//   target-host=db.example
//   target-port=5432
//   forwarding-interface=any       (optional; any: the address the system chooses)
//   allow=10.0.0.0/8               (optional; empty: everyone)
//   max-connections=, max-per-client=, limit=, proxy-protocol=   (optional; empty: none)
//
// Every message names the file and the entry. GUI thread only.
class CForwardStore
{
public:
    explicit CForwardStore(const QString &strPath = DefaultPath());

    // The file in the user's configuration folder.
    static QString DefaultPath();
    const QString &Path() const { return m_strPath; }

    // A name: 1 to 64 letters, digits, '.', '-' or '_', beginning with a letter or a digit.
    // False, with rstrWhy, for anything else.
    static bool IsValidName(const QString &strName, QString &rstrWhy);

    // Every saved forward, by name (QSettings reads the groups sorted); none when there is no file.
    // False, with rstrError naming the file and the damaged entry, when the file cannot be read,
    // does not parse, or holds an entry that is not a forward.
    bool Load(std::vector<CSavedForward> &rForwards, QString &rstrError) const;
    // The forward of that name; false, with rstrError, when it is not saved or Load fails.
    bool Find(const QString &strName, CSavedForward &rForward, QString &rstrError) const;
    // Stores forward under its name, in place of a forward of that name. False, with
    // rstrError, when the name is not valid, the file has a damaged entry (the file is left as
    // it is) or cannot be written (the old one stays).
    bool Save(const CSavedForward &forward, QString &rstrError) const;
    // Gives the forward strOld the name strNew. False, with rstrError, when strNew is not a
    // valid name or is another forward's, strOld is not saved, the file has a damaged entry or
    // cannot be written; the file is then as it was.
    bool Rename(const QString &strOld, const QString &strNew, QString &rstrError) const;
    // Takes the forward strName out of the file. False, with rstrError, as Rename.
    bool Remove(const QString &strName, QString &rstrError) const;

    // Writes every saved forward into the file strPath, in the same format (in place of what
    // is there). False, with rstrError, when the saved forwards do not load or strPath cannot
    // be written.
    bool Export(const QString &strPath, QString &rstrError) const;
    // Adds the forwards of the file strPath (the same format) to the saved ones. An entry that
    // is damaged, whose name is not one, or whose name is saved with other values is not
    // added: rSkipped gets a line naming it and why. rAdded names the entries added. False,
    // with rstrError, and nothing changed, when strPath cannot be read or does not parse, the
    // saved forwards do not load, or the file cannot be written.
    bool Import(const QString &strPath, QStringList &rAdded, QStringList &rSkipped,
                QString &rstrError) const;

private:
    // The forwards of the INI file strPath. bEveryEntry: the first damaged entry fails the
    // read (rstrError naming it); else damaged entries are left out, each with a line in
    // rSkipped. False, with rstrError, when the file cannot be read or does not parse.
    static bool Read(const QString &strPath, bool bEveryEntry,
                     std::vector<CSavedForward> &rForwards, QStringList &rSkipped,
                     QString &rstrError);
    // Writes forwards as the whole file strPath: a new file beside it, renamed over it.
    static bool WriteAll(const QString &strPath, const std::vector<CSavedForward> &forwards);
    // The saved forwards, for a change; false, with rstrError ending in "Nothing was changed",
    // when they do not load.
    bool LoadForChange(std::vector<CSavedForward> &rForwards, QString &rstrError) const;
    // The forward's group and its keys, every key written.
    static void Write(QSettings &rSettings, const CSavedForward &forward);

    QString m_strPath;
};
