/*
 * Runs the close probe inside its own UTS and mount namespaces, where its host name is missing
 * from /etc/hosts and name lookups go to a loopback UDP socket that never answers. It then checks
 * that once the probe prints "closing" it exits normally within a second, despite the pending
 * lookup. WriteFile builds the replacement resolver files in a temporary directory, and a shell
 * script run through unshare bind-mounts them over /etc before starting the probe.
 */
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fails when the file cannot be opened or fewer bytes than given were written.
bool WriteFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

TEST(RelayAppTest, ClosedWindowEndsTheProgramAtOnceWhileTheOwnNameLookupHangs)
{
    // The program runs with a host name of its own (a UTS namespace) that its /etc/hosts lacks,
    // and a name server that never answers (a mount namespace with its own resolver files): the
    // lookup of its own name hangs for 30 s. Its window closes meanwhile.
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (::geteuid() != 0 || unshare.isEmpty())
        GTEST_SKIP() << "needs root and unshare for namespaces of its own";
    // The name server: a UDP port on loopback that nobody reads.
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, "127.0.0.77", &address.sin_addr);
    // If another process already holds this port, the test cannot control the name server, so it
    // skips instead of failing.
    if (::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(server);
        GTEST_SKIP() << "port 53 of 127.0.0.77 is not to be had";
    }
    QTemporaryDir dir;
    // Only localhost is listed, so the host name the script sets is not found here and, per
    // nsswitch.conf, the lookup falls through to dns.
    ASSERT_TRUE(WriteFile(dir.filePath("hosts"), "127.0.0.1 localhost\n::1 localhost\n"));
    // timeout:30 with attempts:1 makes the single query wait the full 30 s on the silent server.
    ASSERT_TRUE(WriteFile(dir.filePath("resolv.conf"),
                          "nameserver 127.0.0.77\noptions timeout:30 attempts:1\n"));
    ASSERT_TRUE(WriteFile(dir.filePath("nsswitch.conf"), "hosts: files dns\n"));
    // Steps are joined with &&, so a failed hostname or bind mount stops the script before the
    // probe starts; exec makes the probe replace the shell.
    QString script = QStringLiteral("hostname ferrolink-hung-lookup");
    for (const char *file : {"hosts", "resolv.conf", "nsswitch.conf"})
        script += QStringLiteral(" && mount --bind '%1' /etc/%2")
                      .arg(dir.filePath(QString::fromLatin1(file)), QString::fromLatin1(file));
    script += QStringLiteral(" && exec '%1'").arg(QStringLiteral(FERROLINK_CLOSE_PROBE_PATH));

    QTemporaryDir runtimeDir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtimeDir.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(unshare, {"-u", "-m", "sh", "-c", script});
    QString out;
    // One 30 s budget covers all reads; waitForReadyRead returns false when it runs out, which
    // ends the loop.
    const QDeadlineTimer deadline(30000);
    while (!out.contains("closing") && process.waitForReadyRead(deadline.remainingTime()))
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
    ASSERT_TRUE(out.contains("closing")) << process.readAllStandardError().toStdString();
    // Timing starts only once "closing" has been seen, so nMs measures from the window closing to
    // exit, not startup.
    QElapsedTimer sinceClosed;
    sinceClosed.start();
    const bool bEnded = process.waitForFinished(10000);
    const qint64 nMs = sinceClosed.elapsed();
    // A process still running is killed and reaped so it does not outlive the test, before any
    // assertion can return early.
    if (!bEnded) {
        process.kill();
        process.waitForFinished();
    }
    ::close(server);
    ASSERT_TRUE(bEnded) << "still running 10 s after its window closed";
    EXPECT_LT(nMs, 1000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

}  // namespace
