/*
 * Keeps the saved forwards in an INI file, with one group for each forward and the group's name as
 * the forward's name. Reading goes through Read, where EntryReader checks every key of a group and
 * keeps the first fault. Load asks for every group to be sound, while a file being imported may
 * have its damaged groups skipped. Every change loads the whole list, edits it in memory and hands
 * it to WriteAll, which writes a new file beside the old one and renames it over the old one,
 * using Write for each group. So Save, Rename, Remove and Import leave the file on disk as it was
 * when the load or the write fails.
 */
#include "ui/forward_store.h"

#include "net/allow_list.h"
#include "platform/socket/sock_addr.h"
#include "ui/allow_list_fault_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>

namespace {

// The keys of a forward's group, as the file spells them.
const QString kListenInterface = QStringLiteral("listen-interface");
const QString kListenPort = QStringLiteral("listen-port");
const QString kTargetHost = QStringLiteral("target-host");
const QString kTargetPort = QStringLiteral("target-port");
const QString kForwardingInterface = QStringLiteral("forwarding-interface");
const QString kAllow = QStringLiteral("allow");
const QString kMaxConnections = QStringLiteral("max-connections");
const QString kMaxPerClient = QStringLiteral("max-per-client");
const QString kLimit = QStringLiteral("limit");
const QString kProxyProtocol = QStringLiteral("proxy-protocol");

// Reads the keys of one group; the first fault is the one told.
class EntryReader
{
public:
    // Holds the settings by reference, with the forward's group already begun, so every key is
    // read within that group; the reader must not outlive the settings.
    explicit EntryReader(const QSettings &settings) : m_settings(settings) {}

    // The readers go on after a fault, so the caller can read every key and ask whether anything
    // failed only at the end.
    bool Failed() const { return !m_strWhy.isEmpty(); }
    const QString &Why() const { return m_strWhy; }

    // The text of a key, "" when it is absent; a key that must be there and is not is a fault.
    // A value with commas that a hand left unquoted reads as a list: it is the text again.
    QString Text(const QString &strKey, bool bRequired)
    {
        if (!m_settings.contains(strKey)) {
            if (bRequired)
                Fail(QStringLiteral("the key \"%1\" is missing").arg(strKey));
            return QString();
        }
        const QVariant value = m_settings.value(strKey);
        // An unquoted a,b in the file reads as the list (a, b) and comes back as "a, b".
        if (value.typeId() == QMetaType::QStringList)
            return value.toStringList().join(QStringLiteral(", "));
        return value.toString().trimmed();
    }

    std::uint16_t Port(const QString &strKey, std::uint32_t nLowest)
    {
        const QString strText = Text(strKey, true);
        // A port is at most five characters, all digits: "8080" gives 8080, while "12a" and
        // "123456" clear bNumber and give 0.
        bool bNumber = !strText.isEmpty() && strText.size() <= 5;
        std::uint32_t nPort = 0;
        for (const QChar c : strText) {
            bNumber = bNumber && c >= u'0' && c <= u'9';
            nPort = nPort * 10 + (c.unicode() - u'0');
        }
        // This test is skipped when Text has already failed on a missing key, so a missing port is
        // reported once, as missing. nLowest lets a listen port be 0, while a target port starts
        // at 1.
        if (!Failed() && (!bNumber || nPort < nLowest || nPort > 65535))
            Fail(QStringLiteral("%1 \"%2\" is not a port from %3 to 65535")
                     .arg(strKey, strText, QString::number(nLowest)));
        return bNumber ? static_cast<std::uint16_t>(nPort) : 0;
    }

    // An interface's address in its standard text; "" for every interface, which is strEvery
    // (or all, any, *).
    QString Interface(const QString &strKey, bool bRequired)
    {
        const QString strText = Text(strKey, bRequired);
        // "*", "all" and "any" in any case, and an absent optional key, all read as empty, which
        // Write spells back as all or any.
        if (strText.isEmpty() || strText == u"*" ||
            strText.compare(u"all", Qt::CaseInsensitive) == 0 ||
            strText.compare(u"any", Qt::CaseInsensitive) == 0)
            return QString();
        CSockAddr address;
        // A link-local address must carry its zone, as in fe80::1%eth0, and plain fe80::1 is
        // refused. Otherwise, AddressText's rendering is returned instead of the text in the file.
        if (!CSockAddr::Parse(strText, 0, address))
            Fail(QStringLiteral("%1 \"%2\" is not an IPv4 or IPv6 address, nor all or any")
                     .arg(strKey, strText));
        else if (address.IsLinkLocal() && address.ScopeId() == 0)
            Fail(QStringLiteral("%1 \"%2\" is a link-local address without its zone")
                     .arg(strKey, strText));
        return address.AddressText();
    }

    QString TargetHost()
    {
        const QString strText = Text(kTargetHost, true);
        CSockAddr address;
        // An address literal is kept in its standard text; anything else must pass IsHostName and
        // is kept as written.
        if (CSockAddr::Parse(strText, 0, address))
            return address.AddressText();
        if (!Failed() && !IsHostName(strText))
            Fail(QStringLiteral("%1 %2").arg(kTargetHost, NotAnAddressNorAHostName(strText)));
        return strText;
    }

    QString AllowList()
    {
        const QString strText = Text(kAllow, false);
        CAllowList allowList;
        QString strBadEntry;
        CAllowList::Fault fault = CAllowList::Fault::None;
        // The list is only checked here, not rewritten: the caller gets the raw text as the file
        // spells it.
        if (!allowList.Parse(strText, strBadEntry, &fault))
            Fail(QStringLiteral("%1: \"%2\" %3")
                     .arg(kAllow, strBadEntry, AllowListFaultText(fault)));
        return strText;
    }

    std::uint32_t Cap(const QString &strKey)
    {
        const QString strText = Text(strKey, false);
        // An empty value and "0" both give 0, which Write writes back as an empty value.
        if (strText.isEmpty() || strText == u"0")
            return 0;
        bool bDigits = true;
        for (const QChar c : strText)
            bDigits = bDigits && c >= u'0' && c <= u'9';
        bool bNumber = false;
        const std::uint32_t nCap = strText.toUInt(&bNumber);
        // Both tests are needed: the digit test refuses anything but 0-9, and toUInt refuses
        // 4294967296, which is all digits but does not fit in 32 bits.
        if (!bDigits || !bNumber)
            Fail(QStringLiteral("%1 \"%2\" is not a whole number from 0 to 4294967295")
                     .arg(strKey, strText));
        return bDigits && bNumber ? nCap : 0;
    }

    std::uint64_t Rate()
    {
        const QString strText = Text(kLimit, false);
        std::uint64_t nRate = 0;
        // "0" gives 0 without asking ParseRate; any other text, empty text included, must pass
        // ParseRate.
        if (strText != u"0" && !CForwardOptions::ParseRate(strText, nRate))
            Fail(QStringLiteral("%1 \"%2\" is not a rate in bytes a second, such as 512k or 10M")
                     .arg(kLimit, strText));
        return nRate;
    }

    CForwardOptions::ProxyHeader ProxyHeader()
    {
        const QString strText = Text(kProxyProtocol, false);
        CForwardOptions::ProxyHeader header = CForwardOptions::ProxyHeader::None;
        if (!CForwardOptions::ParseProxyHeader(strText, header))
            Fail(QStringLiteral("%1 \"%2\" is neither v1 nor v2").arg(kProxyProtocol, strText));
        return header;
    }

    // A key that no forward has, such as a misspelt one, would silently be ignored.
    void NoUnknownKeys()
    {
        static const QStringList known{
            kListenInterface, kListenPort,     kTargetHost,   kTargetPort, kForwardingInterface,
            kAllow,           kMaxConnections, kMaxPerClient, kLimit,      kProxyProtocol};
        // allKeys lists the current group's keys, including nested ones spelt sub/key, which are
        // never known and so are refused.
        for (const QString &strKey : m_settings.allKeys()) {
            if (!known.contains(strKey))
                Fail(QStringLiteral("the key \"%1\" is not one of a forward's").arg(strKey));
        }
    }

private:
    // Only the first fault is kept, so the message names the earliest bad key in the order Read
    // calls the readers.
    void Fail(const QString &strWhy)
    {
        if (!Failed())
            m_strWhy = strWhy;
    }

    const QSettings &m_settings;
    QString m_strWhy;
};

}  // namespace

CForwardStore::CForwardStore(const QString &strPath) : m_strPath(strPath) {}

QString CForwardStore::DefaultPath()
{
    // The generic folder, not the application's: the file's place does not change with the
    // name the program runs under.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ferrolink/forwards.ini");
}

bool CForwardStore::IsValidName(const QString &strName, QString &rstrWhy)
{
    // A name has 1 to 64 characters taken from letters, digits, '.', '_' and '-', and its first
    // character is a letter or digit: "db-main.1" passes, while "-db" and "" do not.
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    if (kName.match(strName).hasMatch())
        return true;
    // Both messages end in a full stop, which Read chops off before adding its own.
    rstrWhy = strName.isEmpty()
                  ? QStringLiteral("A forward's name may not be empty.")
                  : QStringLiteral("\"%1\" is not a forward's name: it takes 1 to 64 letters, "
                                   "digits, '.', '-' or '_', beginning with a letter or a digit.")
                        .arg(strName);
    return false;
}

bool CForwardStore::Read(const QString &strPath, bool bEveryEntry,
                         std::vector<CSavedForward> &rForwards, QStringList &rSkipped,
                         QString &rstrError)
{
    // The output is emptied first, so a failure never leaves forwards from an earlier call.
    // rSkipped is only appended to, and Import clears it before the call.
    rForwards.clear();
    const QString strNative = QDir::toNativeSeparators(strPath);
    // QSettings reads an unreadable file as an empty one.
    if (QFile probe(strPath); !probe.open(QIODevice::ReadOnly)) {
        rstrError = QStringLiteral("The saved forwards in %1 cannot be read: %2.")
                        .arg(strNative, probe.errorString());
        return false;
    }
    QSettings settings(strPath, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        rstrError =
            QStringLiteral("The saved forwards in %1 do not parse as an INI file.").arg(strNative);
        return false;
    }
    // Keys outside every group belong to no forward.
    if (!settings.childKeys().isEmpty()) {
        // A key before the first group header fails the whole read, even when every forward is
        // sound.
        rstrError = QStringLiteral("The saved forwards in %1: the key \"%2\" is outside any "
                                   "forward's group.")
                        .arg(strNative, settings.childKeys().first());
        return false;
    }
    // A group whose name fails IsValidName is damaged, and its keys are never read.
    for (const QString &strName : settings.childGroups()) {
        QString strWhy;
        CSavedForward forward;
        if (IsValidName(strName, strWhy)) {
            strWhy.clear();
            // The group is begun before the reader is made and ended only after NoUnknownKeys, so
            // every read sees that group's keys.
            settings.beginGroup(strName);
            EntryReader reader(settings);
            forward.strName = strName;
            // The reads always run in this order, so the fault reported is the first in this
            // order, not in the file's order.
            forward.strClientInterface = reader.Interface(kListenInterface, true);
            forward.nListenPort = reader.Port(kListenPort, 0);
            forward.strTargetHost = reader.TargetHost();
            forward.nTargetPort = reader.Port(kTargetPort, 1);
            forward.strForwardingInterface = reader.Interface(kForwardingInterface, false);
            forward.strAllowedClients = reader.AllowList();
            forward.options.nMaxConnections = reader.Cap(kMaxConnections);
            forward.options.nMaxPerClient = reader.Cap(kMaxPerClient);
            forward.options.nRate = reader.Rate();
            forward.options.proxyHeader = reader.ProxyHeader();
            reader.NoUnknownKeys();
            settings.endGroup();
            strWhy = reader.Why();
        } else {
            // Drops the final full stop of IsValidName's sentence, because the messages built
            // below add their own.
            strWhy.chop(1);
        }
        if (strWhy.isEmpty()) {
            rForwards.push_back(std::move(forward));
            continue;
        }
        // In strict mode, one damaged forward fails the whole read and discards the sound forwards
        // already read. Otherwise, it is reported in rSkipped and the other forwards are kept.
        if (bEveryEntry) {
            rstrError = QStringLiteral("The saved forwards in %1: the forward \"%2\" is "
                                       "damaged: %3.")
                            .arg(strNative, strName, strWhy);
            rForwards.clear();
            return false;
        }
        rSkipped << QStringLiteral("\"%1\": damaged: %2.").arg(strName, strWhy);
    }
    return true;
}

bool CForwardStore::Load(std::vector<CSavedForward> &rForwards, QString &rstrError) const
{
    rForwards.clear();
    // A file that does not exist yet holds no forwards, which is not a fault; an existing file is
    // always read strictly.
    if (!QFileInfo::exists(m_strPath))
        return true;
    QStringList skipped;
    return Read(m_strPath, true, rForwards, skipped, rstrError);
}

bool CForwardStore::Find(const QString &strName, CSavedForward &rForward, QString &rstrError) const
{
    std::vector<CSavedForward> forwards;
    if (!Load(forwards, rstrError))
        return false;
    for (CSavedForward &forward : forwards) {
        if (forward.strName == strName) {
            rForward = std::move(forward);
            return true;
        }
    }
    rstrError = QStringLiteral("No forward is saved under the name \"%1\" (in %2).")
                    .arg(strName, QDir::toNativeSeparators(m_strPath));
    return false;
}

bool CForwardStore::LoadForChange(std::vector<CSavedForward> &rForwards, QString &rstrError) const
{
    // A file that a hand has damaged is told, and left for that hand to mend.
    if (Load(rForwards, rstrError))
        return true;
    rstrError += QStringLiteral(" Nothing was changed: mend or move the file first.");
    return false;
}

bool CForwardStore::Save(const CSavedForward &forward, QString &rstrError) const
{
    // The name is checked before the file is read, so an invalid name fails without touching the
    // file.
    if (!IsValidName(forward.strName, rstrError))
        return false;
    std::vector<CSavedForward> forwards;
    if (!Load(forwards, rstrError)) {
        rstrError += QStringLiteral(" Nothing was saved: mend or move the file first.");
        return false;
    }
    const auto found = std::find_if(forwards.begin(), forwards.end(), [&](const auto &saved) {
        return saved.strName == forward.strName;
    });
    // A forward already saved under the name is replaced in the list; a new one is added at the
    // end.
    if (found != forwards.end())
        *found = forward;
    else
        forwards.push_back(forward);
    if (WriteAll(m_strPath, forwards))
        return true;
    rstrError = QStringLiteral("The forward \"%1\" could not be saved: %2 cannot be "
                               "written. The saved forwards are as they were.")
                    .arg(forward.strName, QDir::toNativeSeparators(m_strPath));
    return false;
}

bool CForwardStore::Rename(const QString &strOld, const QString &strNew, QString &rstrError) const
{
    if (!IsValidName(strNew, rstrError))
        return false;
    std::vector<CSavedForward> forwards;
    if (!LoadForChange(forwards, rstrError))
        return false;
    const auto named = [&](const QString &strName) {
        return std::find_if(forwards.begin(), forwards.end(),
                            [&](const auto &saved) { return saved.strName == strName; });
    };
    const auto found = named(strOld);
    if (found == forwards.end()) {
        rstrError = QStringLiteral("No forward is saved under the name \"%1\" (in %2).")
                        .arg(strOld, QDir::toNativeSeparators(m_strPath));
        return false;
    }
    // Renaming to the same name is allowed and rewrites the file unchanged; only another forward's
    // name is a clash.
    if (strNew != strOld && named(strNew) != forwards.end()) {
        rstrError = QStringLiteral("A forward named \"%1\" is saved already: choose another "
                                   "name.")
                        .arg(strNew);
        return false;
    }
    found->strName = strNew;
    if (WriteAll(m_strPath, forwards))
        return true;
    rstrError = QStringLiteral("The forward \"%1\" could not be renamed: %2 cannot be "
                               "written. The saved forwards are as they were.")
                    .arg(strOld, QDir::toNativeSeparators(m_strPath));
    return false;
}

bool CForwardStore::Remove(const QString &strName, QString &rstrError) const
{
    std::vector<CSavedForward> forwards;
    if (!LoadForChange(forwards, rstrError))
        return false;
    // erase_if returns how many forwards it removed, and 0 means the name was not saved.
    if (std::erase_if(forwards, [&](const auto &saved) { return saved.strName == strName; }) == 0) {
        rstrError = QStringLiteral("No forward is saved under the name \"%1\" (in %2).")
                        .arg(strName, QDir::toNativeSeparators(m_strPath));
        return false;
    }
    if (WriteAll(m_strPath, forwards))
        return true;
    rstrError = QStringLiteral("The forward \"%1\" could not be deleted: %2 cannot be "
                               "written. The saved forwards are as they were.")
                    .arg(strName, QDir::toNativeSeparators(m_strPath));
    return false;
}

bool CForwardStore::Export(const QString &strPath, QString &rstrError) const
{
    std::vector<CSavedForward> forwards;
    // The list is loaded strictly, so a damaged saved file is not exported, and a missing one
    // exports no forwards.
    if (!Load(forwards, rstrError))
        return false;
    if (WriteAll(strPath, forwards))
        return true;
    rstrError = QStringLiteral("The saved forwards could not be exported: %1 cannot be written.")
                    .arg(QDir::toNativeSeparators(strPath));
    return false;
}

bool CForwardStore::Import(const QString &strPath, QStringList &rAdded, QStringList &rSkipped,
                           QString &rstrError) const
{
    rAdded.clear();
    rSkipped.clear();
    std::vector<CSavedForward> forwards;
    // The saved file is loaded strictly and the file to import leniently: damaged forwards in the
    // import are skipped with their reasons, but a damaged saved file stops everything.
    if (!LoadForChange(forwards, rstrError))
        return false;
    std::vector<CSavedForward> imported;
    if (!Read(strPath, false, imported, rSkipped, rstrError)) {
        // Told as the file to import, not as the saved forwards.
        rstrError.replace(QStringLiteral("The saved forwards in"),
                          QStringLiteral("The forwards to import from"));
        rstrError += QStringLiteral(" Nothing was imported.");
        return false;
    }
    for (const CSavedForward &forward : imported) {
        const auto found = std::find_if(forwards.begin(), forwards.end(), [&](const auto &saved) {
            return saved.strName == forward.strName;
        });
        // A name new to the saved list is added. The same name with equal values is left alone
        // without a word. The same name with other values goes to rSkipped, and the saved forward
        // is kept.
        if (found == forwards.end()) {
            forwards.push_back(forward);
            rAdded << forward.strName;
        } else if (*found != forward) {
            rSkipped << QStringLiteral("\"%1\": a forward of that name is saved already, with "
                                       "other values.")
                            .arg(forward.strName);
        }
        // The same forward under the same name is there already: nothing to add.
    }
    // With nothing added, the file is not rewritten, and the call succeeds even if every imported
    // forward was skipped.
    if (rAdded.isEmpty() || WriteAll(m_strPath, forwards))
        return true;
    // rAdded is cleared so that the caller reports nothing added, which matches the file left as
    // it was.
    rAdded.clear();
    rstrError = QStringLiteral("The forwards could not be imported: %1 cannot be written. The "
                               "saved forwards are as they were.")
                    .arg(QDir::toNativeSeparators(m_strPath));
    return false;
}

bool CForwardStore::WriteAll(const QString &strPath, const std::vector<CSavedForward> &forwards)
{
    // The whole file is written anew beside the old one and renamed over it: the old file
    // stays whole until the new one is complete. (QSettings keeps what it could not write for
    // the next writer of the same file, so it never writes the real one.)
    const QFileInfo file(strPath);
    if (!QDir().mkpath(file.absolutePath()))
        return false;
    // The new file is made in the target's own folder, so the rename below stays within one file
    // system.
    QTemporaryFile newFile(strPath + QStringLiteral(".XXXXXX"));
    if (!newFile.open())
        return false;
    // The file is closed so that QSettings can open it by name. The QTemporaryFile still owns that
    // name and removes the file when it goes out of scope after any failure; after a successful
    // rename, nothing is left under the old name.
    newFile.close();
    {
        // The inner scope destroys the QSettings before the rename, so it no longer holds the file
        // when the file moves.
        QSettings settings(newFile.fileName(), QSettings::IniFormat);
        for (const CSavedForward &saved : forwards)
            Write(settings, saved);
        settings.sync();
        // A status other than NoError after sync means the new file may be incomplete, so it is
        // not renamed and the old file stays in place.
        if (settings.status() != QSettings::NoError)
            return false;
    }
    return ::rename(QFile::encodeName(newFile.fileName()).constData(),
                    QFile::encodeName(strPath).constData()) == 0;
}

void CForwardStore::Write(QSettings &rSettings, const CSavedForward &forward)
{
    // An empty interface, meaning every interface, is written as a word that Interface reads back
    // as empty: all for the listening interface, any for the forwarding one.
    const auto interfaceText = [](const QString &strAddress, const char *pszEvery) {
        return strAddress.isEmpty() ? QString::fromLatin1(pszEvery) : strAddress;
    };
    // A cap of 0 is written as an empty value, which Cap reads back as 0.
    const auto capText = [](std::uint32_t nCap) {
        return nCap == 0 ? QString() : QString::number(nCap);
    };
    // The group takes the forward's name as it is: Save and Rename check the name first, and Read
    // admits no name that fails IsValidName.
    rSettings.beginGroup(forward.strName);
    rSettings.setValue(kListenInterface, interfaceText(forward.strClientInterface, "all"));
    rSettings.setValue(kListenPort, QString::number(forward.nListenPort));
    rSettings.setValue(kTargetHost, forward.strTargetHost);
    rSettings.setValue(kTargetPort, QString::number(forward.nTargetPort));
    rSettings.setValue(kForwardingInterface, interfaceText(forward.strForwardingInterface, "any"));
    rSettings.setValue(kAllow, forward.strAllowedClients);
    rSettings.setValue(kMaxConnections, capText(forward.options.nMaxConnections));
    rSettings.setValue(kMaxPerClient, capText(forward.options.nMaxPerClient));
    rSettings.setValue(kLimit, CForwardOptions::RateText(forward.options.nRate));
    rSettings.setValue(kProxyProtocol,
                       CForwardOptions::ProxyHeaderText(forward.options.proxyHeader));
    rSettings.endGroup();
}
