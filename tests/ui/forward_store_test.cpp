/*
 * Tests CForwardStore, the file of saved forwards kept under XDG_CONFIG_HOME, through load, find,
 * save, rename, remove, import and export. The fixture points XDG_CONFIG_HOME at a temporary
 * folder for each test and restores it afterwards, so every store built without a path resolves to
 * that folder's forwards.ini. Write lays down hand-made file text with a modification time of its
 * own. Contents reads the file back byte for byte, so a test can show that a refused call left it
 * exactly as it was. The cases cover round trips of every field, the rules for names, damaged and
 * unreadable files, and a save cut short by a file size limit.
 */
#include "ui/forward_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

// The saved forwards' file: what a save writes and a load reads back, and what a damaged or
// unwritable file does (it is named, and never overwritten).

namespace {

// A configuration folder of the test's own in place of the user's.
class ForwardStoreTest : public ::testing::Test
{
protected:
    // Records whether the variable was set as well as its value, so TearDown can tell an unset
    // variable from an empty one.
    void SetUp() override
    {
        // The folder must exist before the environment is pointed at it.
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("XDG_CONFIG_HOME");
        m_bHadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        // From here on, a store made with no path resolves its file inside the temporary folder.
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }
    // Puts the variable back as it was before SetUp: it restores the old value, or unsets it if it
    // had not been set.
    void TearDown() override
    {
        if (m_bHadHome)
            qputenv("XDG_CONFIG_HOME", m_oldHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // This is where a default store is expected to keep its file: the program's subfolder of the
    // temporary configuration home.
    QString Path() const { return m_home.path() + QStringLiteral("/ferrolink/forwards.ini"); }
    // Creates the subfolder first, because a fresh temporary home has none. It then replaces the
    // file with the given bytes as they are, so damaged or truncated text reaches the store
    // without being parsed.
    void Write(const QByteArray &contents) const
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/ferrolink"));
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        ASSERT_TRUE(file.flush());  // the time set below is the last change's
        // QSettings keeps what it parsed of a file, and parses it again only when its size or
        // time of change differs: two files of one size written within a millisecond would
        // read as the first. Each write here gets a time of its own.
        static int s_nWrites = 0;
        // The count starts one second ahead of now and climbs, so each write's time is later than
        // the one before, even within the same second. For example, the third write is stamped now
        // plus 3 s.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(++s_nWrites),
                                     QFileDevice::FileModificationTime));
    }
    // Returns an empty array when the file is missing or unreadable. A comparison with an earlier
    // Contents therefore also catches a file that was deleted.
    QByteArray Contents() const
    {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Builds a minimal valid entry; each test changes only the fields it checks. The import test's
    // hand-written entry repeats these exact values, so its "same" entry matches Forward("same").
    static CSavedForward Forward(const char *name)
    {
        CSavedForward forward;
        forward.strName = QString::fromUtf8(name);
        forward.strClientInterface = QStringLiteral("127.0.0.1");
        forward.nListenPort = 8080;
        forward.strTargetHost = QStringLiteral("intranet.example");
        forward.nTargetPort = 80;
        return forward;
    }

    // The temporary folder is removed together with the fixture, so no test sees another's file.
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    bool m_bHadHome = false;
};

// With no file at all, Load succeeds with nothing, and Find fails with the asked name in quotes.
// Neither call creates the file or its folder.
TEST_F(ForwardStoreTest, LivesInTheConfigurationFolderAndIsWrittenOnlyBySave)
{
    CForwardStore store;
    EXPECT_EQ(store.Path(), Path());
    std::vector<CSavedForward> forwards;
    QString strError;
    EXPECT_TRUE(store.Load(forwards, strError)) << strError.toStdString();
    EXPECT_TRUE(forwards.empty());
    CSavedForward found;
    EXPECT_FALSE(store.Find(QStringLiteral("db"), found, strError));
    EXPECT_TRUE(strError.contains(QStringLiteral("\"db\""))) << strError.toStdString();
    EXPECT_FALSE(QFile::exists(Path())) << "reading wrote a file";
    EXPECT_FALSE(QDir(m_home.path() + QStringLiteral("/ferrolink")).exists());
}

// Each field is saved, loaded and found again unchanged, and the file stays plain INI text.
TEST_F(ForwardStoreTest, EveryFieldComesBackAsSaved)
{
    std::vector<CSavedForward> saved;
    // One interface of each family, every interface, a name and addresses for the target,
    // allowed clients with commas and spaces, and every option.
    CSavedForward v4 = Forward("db");
    v4.strForwardingInterface = QStringLiteral("127.0.0.2");
    v4.strAllowedClients = QStringLiteral("192.168.1.0/24, 10.0.0.7 ::1");
    // The third value, 512000, is the one that the check below expects written as limit=512k.
    v4.options = {5, 2, 512000, CForwardOptions::ProxyHeader::V1};
    saved.push_back(v4);
    CSavedForward v6 = Forward("dev.server-2");
    v6.strClientInterface = QStringLiteral("::1");
    // A listen port of 0 is kept as given. Listen ports range from 0 to 65535, while target ports
    // start at 1, so 65535 tests the top of the target range.
    v6.nListenPort = 0;
    v6.strTargetHost = QStringLiteral("2001:db8::5");
    v6.nTargetPort = 65535;
    v6.strForwardingInterface = QStringLiteral("::1");
    v6.options.nRate = 1500;
    v6.options.proxyHeader = CForwardOptions::ProxyHeader::V2;
    saved.push_back(v6);
    CSavedForward every = Forward("Every_1");
    // With both interfaces cleared, the file is expected to say listen-interface=all for this
    // entry.
    every.strClientInterface.clear();
    every.strForwardingInterface.clear();
    every.strTargetHost = QStringLiteral("10.0.0.5");
    // 4294967295 is the largest 32-bit unsigned value; it must round-trip without being cut.
    every.options.nMaxConnections = 4294967295u;
    saved.push_back(every);

    CForwardStore store;
    QString strError;
    for (const CSavedForward &forward : saved)
        ASSERT_TRUE(store.Save(forward, strError)) << strError.toStdString();
    std::vector<CSavedForward> loaded;
    ASSERT_TRUE(store.Load(loaded, strError)) << strError.toStdString();
    ASSERT_EQ(loaded.size(), saved.size());
    // Find is checked for each name, and the whole entry is compared with operator==, not just its
    // count.
    for (const CSavedForward &forward : saved) {
        CSavedForward found;
        ASSERT_TRUE(store.Find(forward.strName, found, strError)) << strError.toStdString();
        EXPECT_EQ(found, forward) << forward.strName.toStdString();
    }
    // Readable and editable by hand.
    const QByteArray contents = Contents();
    EXPECT_TRUE(contents.contains("[db]\n")) << contents.constData();
    EXPECT_TRUE(contents.contains("listen-interface=all\n")) << contents.constData();
    EXPECT_TRUE(contents.contains("limit=512k\n")) << contents.constData();
    EXPECT_TRUE(contents.contains("proxy-protocol=v2\n")) << contents.constData();

    // A name saved again is replaced, in place of a second entry.
    v4.nTargetPort = 5432;
    v4.options = {};
    ASSERT_TRUE(store.Save(v4, strError)) << strError.toStdString();
    ASSERT_TRUE(store.Load(loaded, strError));
    // Three entries remain: the save replaced "db" in place and did not add a fourth.
    EXPECT_EQ(loaded.size(), saved.size());
    CSavedForward found;
    ASSERT_TRUE(store.Find(QStringLiteral("db"), found, strError));
    EXPECT_EQ(found, v4);
}

// The accepted names cover letters, digits, dots, dashes, underscores and a digit-only name. The
// refused ones cover an empty name, a space, a slash, a leading dot or dash, characters with
// meaning in the file's syntax, and a non-ASCII letter.
TEST_F(ForwardStoreTest, NamesAreWordsOfTheFile)
{
    for (const char *name : {"db", "A", "dev.server-2_b", "0"}) {
        QString strWhy;
        EXPECT_TRUE(CForwardStore::IsValidName(QString::fromUtf8(name), strWhy)) << name;
    }
    for (const char *name : {"", "two words", "a/b", ".hidden", "-x", "x=y", "[x]", "é"}) {
        QString strWhy;
        EXPECT_FALSE(CForwardStore::IsValidName(QString::fromUtf8(name), strWhy)) << name;
        // Every refusal comes with a reason for the user.
        EXPECT_FALSE(strWhy.isEmpty());
        QString strError;
        // Save applies the same rule, so no bad name can reach the file.
        EXPECT_FALSE(CForwardStore().Save(Forward(name), strError)) << name;
    }
    // Not one of the refused saves created the file.
    EXPECT_FALSE(QFile::exists(Path()));
}

// Each case puts a bad [db] entry after a valid [good] one. The whole file is refused, so even
// "good" cannot be found, and no writing call may touch it.
TEST_F(ForwardStoreTest, ADamagedFileIsNamedWithItsEntryAndNeverOverwritten)
{
    const QByteArray good = "[good]\nlisten-interface=127.0.0.1\nlisten-port=1\n"
                            "target-host=10.0.0.1\ntarget-port=2\n";
    struct
    {
        const char *what;
        QByteArray contents;
        const char *told;  // besides the file's place
    } cases[] = {
        {"a missing key", good + "[db]\nlisten-interface=all\nlisten-port=1\ntarget-host=h\n",
         "\"db\" is damaged: the key \"target-port\" is missing"},
        {"a port out of range",
         good + "[db]\nlisten-interface=all\nlisten-port=70000\ntarget-host=h\ntarget-port=1\n",
         "\"db\" is damaged: listen-port \"70000\" is not a port from 0 to 65535"},
        {"a target port of 0",
         good + "[db]\nlisten-interface=all\nlisten-port=1\ntarget-host=h\ntarget-port=0\n",
         "\"db\" is damaged: target-port \"0\" is not a port from 1 to 65535"},
        {"an unknown option",
         good + "[db]\nlisten-interface=all\nlisten-port=1\ntarget-host=h\ntarget-port=1\ncolour="
                "red\n",
         "\"db\" is damaged: the key \"colour\" is not one of a forward's"},
        {"a bad option value",
         good + "[db]\nlisten-interface=all\nlisten-port=1\ntarget-host=h\ntarget-port=1\nlimit="
                "fast\n",
         "\"db\" is damaged: limit \"fast\""},
        {"a bad interface",
         good + "[db]\nlisten-interface=localhost\nlisten-port=1\ntarget-host=h\ntarget-port=1\n",
         "\"db\" is damaged: listen-interface \"localhost\""},
        {"a bad allowed client",
         good + "[db]\nlisten-interface=all\nlisten-port=1\ntarget-host=h\ntarget-port=1\nallow=x/"
                "99\n",
         "\"db\" is damaged: allow: \"x/99\""},
        {"a truncated file", good + "[db]\nlisten-interface=all\nlisten-po", "\"db\" is damaged"},
        {"a name that is no forward's", good + "[two words]\n" + good.mid(7),
         "\"two words\" is damaged"},
        {"a key outside any group", "port=1\n" + good, "the key \"port\" is outside"},
    };
    // Write gives each case its own modification time, so the store parses this case's text rather
    // than the previous one.
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        Write(test.contents);
        CForwardStore store;
        std::vector<CSavedForward> forwards;
        QString strError;
        EXPECT_FALSE(store.Load(forwards, strError));
        EXPECT_TRUE(strError.contains(QString::fromUtf8(test.told))) << strError.toStdString();
        // The message also names the file's path, so the user knows what to fix.
        EXPECT_TRUE(strError.contains(Path())) << strError.toStdString();
        EXPECT_TRUE(forwards.empty());
        CSavedForward found;
        EXPECT_FALSE(store.Find(QStringLiteral("good"), found, strError));
        EXPECT_FALSE(store.Save(Forward("other"), strError));
        EXPECT_TRUE(strError.contains(QStringLiteral("Nothing was saved")))
            << strError.toStdString();
        // Nor is it changed by a rename, a delete or an import.
        EXPECT_FALSE(store.Rename(QStringLiteral("good"), QStringLiteral("better"), strError));
        EXPECT_TRUE(strError.contains(QStringLiteral("Nothing was changed")))
            << strError.toStdString();
        EXPECT_FALSE(store.Remove(QStringLiteral("good"), strError));
        QStringList added;
        QStringList skipped;
        // This imports the damaged file into itself; it must fail too and leave the file
        // untouched.
        EXPECT_FALSE(store.Import(Path(), added, skipped, strError));
        // The file must be byte-identical after every refused call in this case.
        EXPECT_EQ(Contents(), test.contents);
    }
}

// Rename and Remove touch only their own entry, and a refused rename leaves the file unchanged.
TEST_F(ForwardStoreTest, RenameAndDeleteChangeOnlyTheirEntry)
{
    CForwardStore store;
    QString strError;
    CSavedForward db = Forward("db");
    // A non-default option on "db" shows that a rename carries the entry's values with it.
    db.options.nRate = 512000;
    for (const CSavedForward &forward : {db, Forward("web"), Forward("dev")})
        ASSERT_TRUE(store.Save(forward, strError)) << strError.toStdString();

    // A rename that is refused leaves the file as it was.
    const QByteArray before = Contents();
    struct
    {
        const char *from;
        const char *to;
        const char *told;
    } const refused[] = {
        {"db", "web", "A forward named \"web\" is saved already"},
        {"db", "two words", "\"two words\" is not a forward's name"},
        {"db", "", "may not be empty"},
        {"gone", "new", "No forward is saved under the name \"gone\""},
    };
    for (const auto &test : refused) {
        SCOPED_TRACE(test.to);
        EXPECT_FALSE(
            store.Rename(QString::fromUtf8(test.from), QString::fromUtf8(test.to), strError));
        EXPECT_TRUE(strError.contains(QString::fromUtf8(test.told))) << strError.toStdString();
        EXPECT_EQ(Contents(), before);
    }
    // Removing a name that is not saved fails and also leaves the file as it was.
    EXPECT_FALSE(store.Remove(QStringLiteral("gone"), strError));
    EXPECT_EQ(Contents(), before);

    ASSERT_TRUE(store.Rename(QStringLiteral("db"), QStringLiteral("database"), strError))
        << strError.toStdString();
    ASSERT_TRUE(store.Remove(QStringLiteral("web"), strError)) << strError.toStdString();
    std::vector<CSavedForward> forwards;
    ASSERT_TRUE(store.Load(forwards, strError)) << strError.toStdString();
    db.strName = QStringLiteral("database");
    // The comparison is ordered: the renamed entry keeps its first place, and "web" is gone from
    // between the two.
    EXPECT_EQ(forwards, (std::vector<CSavedForward>{db, Forward("dev")}));
}

// The subfolder "other" does not exist yet, so the successful import below must create it.
TEST_F(ForwardStoreTest, ImportAddsWhatParsesAndNamesWhatItSkips)
{
    CForwardStore store;
    QString strError;
    ASSERT_TRUE(store.Save(Forward("same"), strError));
    ASSERT_TRUE(store.Save(Forward("taken"), strError));

    // An export is the same format: it imports into another store as it was.
    const QString strExport = m_home.filePath(QStringLiteral("exported.ini"));
    ASSERT_TRUE(store.Export(strExport, strError)) << strError.toStdString();
    CForwardStore other(m_home.filePath(QStringLiteral("other/forwards.ini")));
    QStringList added;
    QStringList skipped;
    ASSERT_TRUE(other.Import(strExport, added, skipped, strError)) << strError.toStdString();
    // Names are added in the order of the exported file.
    EXPECT_EQ(added, (QStringList{"same", "taken"}));
    EXPECT_TRUE(skipped.isEmpty());
    std::vector<CSavedForward> mine;
    std::vector<CSavedForward> theirs;
    ASSERT_TRUE(store.Load(mine, strError));
    ASSERT_TRUE(other.Load(theirs, strError));
    EXPECT_EQ(mine, theirs);

    // A file with a new entry, the same entry, a taken name with other values, a damaged entry
    // and a name that is none.
    const QString strImport = m_home.filePath(QStringLiteral("import.ini"));
    QFile file(strImport);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray entry = "listen-interface=127.0.0.1\nlisten-port=8080\n"
                             "target-host=intranet.example\ntarget-port=80\n";
    // The replace changes only target-port: the listen line reads "port=8080", which does not
    // contain "port=80\n". "broken" lacks keys and "-x" is not a valid name.
    file.write("[new]\n" + entry + "[same]\n" + entry + "[taken]\n" +
               QByteArray(entry).replace("port=80\n", "port=81\n") +
               "[broken]\nlisten-interface=all\n[-x]\n" + entry);
    file.close();
    ASSERT_TRUE(store.Import(strImport, added, skipped, strError)) << strError.toStdString();
    // "same" is neither added nor skipped: an identical entry that is already saved counts as
    // nothing to do.
    EXPECT_EQ(added, QStringList{"new"});
    ASSERT_EQ(skipped.size(), 3) << skipped.join('\n').toStdString();
    // Sorting fixes the order for the checks. After the opening quote, '-' sorts before 'b' and
    // 'b' before 't', giving -x, broken, taken.
    skipped.sort();
    EXPECT_TRUE(skipped[1].startsWith("\"broken\": damaged: the key \"listen-port\" is missing"))
        << skipped[1].toStdString();
    EXPECT_TRUE(skipped[0].startsWith("\"-x\": damaged: \"-x\" is not a forward's name"))
        << skipped[0].toStdString();
    EXPECT_EQ(skipped[2], "\"taken\": a forward of that name is saved already, with other values.");
    CSavedForward found;
    EXPECT_TRUE(store.Find(QStringLiteral("new"), found, strError));
    ASSERT_TRUE(store.Find(QStringLiteral("taken"), found, strError));
    // A skipped name keeps its saved value: the target port is still 80, not the imported 81.
    EXPECT_EQ(found.nTargetPort, 80);

    // A file that cannot be read adds nothing.
    const QByteArray before = Contents();
    // A missing import file fails as a whole, naming the file, and leaves the store's file
    // unchanged.
    EXPECT_FALSE(
        store.Import(m_home.filePath(QStringLiteral("none.ini")), added, skipped, strError));
    EXPECT_TRUE(strError.contains(QStringLiteral("none.ini"))) << strError.toStdString();
    EXPECT_TRUE(strError.endsWith(QStringLiteral("Nothing was imported.")))
        << strError.toStdString();
    EXPECT_EQ(Contents(), before);
}

// A path that exists but cannot be opened as a file must be reported, and must not be treated as
// an empty list.
TEST_F(ForwardStoreTest, AFileThatCannotBeReadIsNamed)
{
    // A folder where the file should be: no user, root included, reads it as a file.
    QDir().mkpath(Path());
    std::vector<CSavedForward> forwards;
    QString strError;
    EXPECT_FALSE(CForwardStore().Load(forwards, strError));
    EXPECT_TRUE(strError.contains(QStringLiteral("cannot be read"))) << strError.toStdString();
    EXPECT_TRUE(strError.contains(Path())) << strError.toStdString();
    EXPECT_FALSE(CForwardStore().Save(Forward("db"), strError));
    // The failed save does not replace the folder with a file.
    EXPECT_TRUE(QFileInfo(Path()).isDir());
}

TEST_F(ForwardStoreTest, ASaveThatCannotBeWrittenLeavesTheOldFileWhole)
{
    CForwardStore store;
    QString strError;
    ASSERT_TRUE(store.Save(Forward("db"), strError)) << strError.toStdString();
    const QByteArray before = Contents();

    // A disk that fills mid-save: files may grow to no more than a few bytes (root, too, is held
    // by the limit), and the write fails in place of the signal.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // At 16 bytes, a file holding two entries cannot be written in full.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CSavedForward second = Forward("second");
    const bool bSaved = store.Save(second, strError);
    // The limit and the handler are restored before any check, so no later write by the test
    // process is held by the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(bSaved);
    EXPECT_TRUE(strError.contains(QStringLiteral("\"second\" could not be saved")))
        << strError.toStdString();
    // The earlier file must still hold exactly the one saved entry.
    EXPECT_EQ(Contents(), before);
    // The folder listing must show forwards.ini alone.
    EXPECT_EQ(QDir(QFileInfo(Path()).path()).entryList(QDir::Files), QStringList{"forwards.ini"})
        << "a half-written file is left behind";
}

}  // namespace
