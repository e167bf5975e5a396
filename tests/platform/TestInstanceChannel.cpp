/*
 * Tests InstanceChannel, a local-socket channel between a running instance and a new start.
 * ChannelName derives the socket name from a data folder, listen() binds it, and static calls
 * (AskRunningInstanceToQuit, AskRunningInstanceToExit, SendAction) connect and write one word that
 * the listener turns into quitRequested, exitRequested or actionRequested. Many tests cover
 * takeover: a newcomer asks the running instance to quit and then listens on the same name at
 * once, so the old instance's close() must never remove the newcomer's socket file. Raw POSIX
 * sockets, rename() and lstat inode checks play the stale and newcomer files that the channel must
 * cope with.
 */
#include "TempDataFolder.h"
#include "platform/InstanceChannel.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using dw::platform::InstanceChannel;

namespace {

// For a name with no folder, QLocalServer on Unix puts its socket file in the temp directory. The
// tests inspect that path directly.
QString SocketFile(const QString& name)
{
    return QDir(QDir::tempPath()).filePath(name);
}

// Leaves a socket file behind with nobody listening, as a crashed instance does.
bool MakeStaleSocket(const QString& path)
{
    // bind() creates the socket file, and closing without listen() leaves it there with nobody
    // accepting, so connecting to it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // sun_path needs room for the bytes plus a terminating zero. address is zero-filled, so
    // copying only the encoded bytes keeps that terminator, and a path that is too long fails
    // instead.
    if (encoded.size() >= qsizetype(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    // Returns false if the path already exists, since bind() will not replace a file.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A name no other test run uses.
QString UniqueName(const char* tag)
{
    // The pid keeps concurrent test runs apart and the tag keeps the tests of one run apart.
    return QStringLiteral("dwTestChannel-%1-%2").arg(::getpid()).arg(QLatin1String(tag));
}

} // namespace

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void channelNameFollowsDataFolder_data();
    void channelNameFollowsDataFolder();
    void defaultNameUsesDataFolderOfProcess();
    void newcomerEndsRunningInstanceAndTakesOver();
    void endingInstanceLeavesNewcomersSocket();
    void newcomerRenamingWhileTheOldCloses_data();
    void newcomerRenamingWhileTheOldCloses();
    void differentDataFoldersDoNotInterfere();
    void leftoverFileIsTakenOver_data();
    void leftoverFileIsTakenOver();
    void askWithoutInstanceReportsNobody();
    void exitWordAsksForTheExitCommand();
    void otherWordsAreIgnored_data();
    void otherWordsAreIgnored();
    void actionWordsReachTheRunningInstance();
    void socketIsPrivateToUser();
    void closeReleasesName();
    void listenFailureSaysWhy();
};

void TestInstanceChannel::channelNameFollowsDataFolder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    // Rows show that the name follows the normalized folder path: a trailing slash and ".."
    // segments are ignored, but letter case counts.
    QTest::newRow("same folder") << "/home/u/.config/DeskWeek"
                                 << "/home/u/.config/DeskWeek" << true;
    QTest::newRow("trailing slash") << "/home/u/DeskWeek"
                                    << "/home/u/DeskWeek/" << true;
    QTest::newRow("dot segments") << "/home/u/DeskWeek"
                                  << "/home/u/x/../DeskWeek" << true;
    QTest::newRow("other profile") << "/home/u/a/DeskWeek"
                                   << "/home/u/b/DeskWeek" << false;
    QTest::newRow("letter case") << "/home/u/DeskWeek"
                                 << "/home/u/deskweek" << false;
}

void TestInstanceChannel::channelNameFollowsDataFolder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    const QString a = InstanceChannel::ChannelName(first);
    const QString b = InstanceChannel::ChannelName(second);
    QVERIFY(a.startsWith(QStringLiteral("deskWeek-")));
    QCOMPARE(a == b, same);
}

void TestInstanceChannel::defaultNameUsesDataFolderOfProcess()
{
    dw::test::TempDataFolder profile;
    // With a TempDataFolder alive, the no-argument ChannelName equals the name of that folder, and
    // making a second one changes it.
    QCOMPARE(InstanceChannel::ChannelName(), InstanceChannel::ChannelName(profile.folder()));
    const QString first = InstanceChannel::ChannelName();
    dw::test::TempDataFolder otherProfile;
    QVERIFY(InstanceChannel::ChannelName() != first);
}

void TestInstanceChannel::newcomerEndsRunningInstanceAndTakesOver()
{
    dw::test::TempDataFolder profile;
    const QString name = InstanceChannel::ChannelName();
    QString error;

    InstanceChannel running;
    QVERIFY2(running.listen(name, &error), qPrintable(error));
    QSignalSpy runningQuit(&running, &InstanceChannel::quitRequested);

    // The newcomer asks, then listens at once without waiting for the end.
    QVERIFY(InstanceChannel::AskRunningInstanceToQuit(name));
    InstanceChannel newcomer;
    QVERIFY2(newcomer.listen(name, &error), qPrintable(error));
    // The old instance gets exactly one quitRequested, even though the newcomer already holds the
    // name.
    QVERIFY(runningQuit.wait());
    QCOMPARE(runningQuit.count(), 1);

    // The next start reaches the newcomer, not the one that is ending.
    QSignalSpy newcomerQuit(&newcomer, &InstanceChannel::quitRequested);
    // The name now belongs to the newcomer, so this ask reaches it and the old instance's count
    // stays at one.
    QVERIFY(InstanceChannel::AskRunningInstanceToQuit(name));
    QVERIFY(newcomerQuit.wait());
    QCOMPARE(runningQuit.count(), 1);
}

void TestInstanceChannel::endingInstanceLeavesNewcomersSocket()
{
    const QString name = UniqueName("ending");
    QString error;
    // Held in a unique_ptr so reset() destroys the old channel at a chosen moment, after the
    // newcomer has taken the name.
    auto ending = std::make_unique<InstanceChannel>();
    QVERIFY2(ending->listen(name, &error), qPrintable(error));
    InstanceChannel newcomer;
    QVERIFY2(newcomer.listen(name, &error), qPrintable(error));
    QSignalSpy newcomerQuit(&newcomer, &InstanceChannel::quitRequested);

    // The old instance finishes after the newcomer took the name over.
    ending.reset();

    // Destroying the old channel must not unlink the file, which is now the newcomer's socket.
    QVERIFY(QFile::exists(SocketFile(name)));
    QVERIFY(InstanceChannel::AskRunningInstanceToQuit(name));
    QVERIFY(newcomerQuit.wait());
}

// The newcomer's socket lands on the name at any moment of the old instance's
// close: whatever the order, the name leads to the newcomer afterwards. The
// old one ends because the newcomer asked it to, or for a reason of its own
// (a signal) just as the newcomer starts.
void TestInstanceChannel::newcomerRenamingWhileTheOldCloses_data()
{
    QTest::addColumn<bool>("askedToQuit");
    QTest::newRow("asked to quit") << true;
    QTest::newRow("ending on its own") << false;
}

void TestInstanceChannel::newcomerRenamingWhileTheOldCloses()
{
    QFETCH(bool, askedToQuit);
    const QString name = UniqueName("race");
    const QString path = SocketFile(name);
    // The newcomer's socket is bound at a side path and then renamed onto the name in one step, as
    // a newcomer taking over would do.
    const QString newcomerBound = path + QStringLiteral(".newcomer");
    const QByteArray from = QFile::encodeName(newcomerBound);
    const QByteArray to = QFile::encodeName(path);
    int lost = 0;
    // Fewer rounds when each one waits for the word.
    const int rounds = askedToQuit ? 400 : 2000;
    for (int round = 0; round < rounds; ++round) {
        InstanceChannel old;
        QString error;
        QVERIFY2(old.listen(name, &error), qPrintable(error));
        if (askedToQuit) {
            QSignalSpy quit(&old, &InstanceChannel::quitRequested);
            QVERIFY(InstanceChannel::AskRunningInstanceToQuit(name));
            QVERIFY(quit.wait());
        }
        QVERIFY(MakeStaleSocket(newcomerBound));
        struct stat newcomer
        {
        };
        // The inode is recorded so the end of the round can tell the newcomer's file from any
        // other file at the name.
        QVERIFY(::lstat(from.constData(), &newcomer) == 0);

        // Each round the rename comes a little later, so the rounds sweep
        // across the whole of close().
        std::atomic<bool> ready{false};
        std::atomic<bool> go{false};
        // The delay is round % 400 * 10 spins, from 0 up to 3990. With 2000 rounds each delay is
        // tried five times, and with 400 rounds once.
        std::thread rename([&, delay = round % 400 * 10] {
            ready.store(true);
            while (!go.load())
                ;
            std::atomic<int> spin{0};
            while (spin.fetch_add(1, std::memory_order_relaxed) < delay)
                ;
            ::rename(from.constData(), to.constData());
        });
        // The ready/go handshake starts the thread's spin just as close() begins, so the delay
        // decides where inside close() the rename lands.
        while (!ready.load())
            ;
        go.store(true);
        old.close();
        rename.join();

        struct stat now
        {
        };
        // A missing file or a different inode means close() removed or replaced the newcomer's
        // socket.
        if (::lstat(to.constData(), &now) != 0 || now.st_ino != newcomer.st_ino)
            ++lost;
        ::unlink(to.constData());
        ::unlink(from.constData());
    }
    QCOMPARE(lost, 0);
}

void TestInstanceChannel::differentDataFoldersDoNotInterfere()
{
    QTemporaryDir profileA;
    QTemporaryDir profileB;
    const QString nameA =
        InstanceChannel::ChannelName(profileA.filePath(QStringLiteral("DeskWeek")));
    const QString nameB =
        InstanceChannel::ChannelName(profileB.filePath(QStringLiteral("DeskWeek")));
    QVERIFY(nameA != nameB);

    QString error;
    InstanceChannel a;
    InstanceChannel b;
    QVERIFY2(a.listen(nameA, &error), qPrintable(error));
    QVERIFY2(b.listen(nameB, &error), qPrintable(error));
    QVERIFY(a.isListening());
    QSignalSpy quitA(&a, &InstanceChannel::quitRequested);
    QSignalSpy quitB(&b, &InstanceChannel::quitRequested);

    QVERIFY(InstanceChannel::AskRunningInstanceToQuit(nameB));
    QVERIFY(quitB.wait());
    QVERIFY(InstanceChannel::AskRunningInstanceToQuit(nameA));
    QVERIFY(quitA.wait());
    // Waits until both channels have dropped their client sockets, so a late second signal would
    // already have been counted below.
    QTRY_VERIFY(a.findChildren<QLocalSocket*>().isEmpty() &&
                b.findChildren<QLocalSocket*>().isEmpty());
    QCOMPARE(quitA.count(), 1);
    QCOMPARE(quitB.count(), 1);
}

void TestInstanceChannel::leftoverFileIsTakenOver_data()
{
    QTest::addColumn<bool>("socket");
    QTest::newRow("socket of a crashed instance") << true;
    QTest::newRow("plain file") << false;
}

void TestInstanceChannel::leftoverFileIsTakenOver()
{
    QFETCH(bool, socket);
    const QString name = UniqueName(socket ? "stale-socket" : "stale-file");
    const QString path = SocketFile(name);
    // Clears anything at the path so the row's own leftover is the only file there.
    QFile::remove(path);
    if (socket) {
        QVERIFY(MakeStaleSocket(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::exists(path));

    QString error;
    InstanceChannel channel;
    // listen() succeeds although a file, whether a socket or a plain file, already occupies the
    // path.
    QVERIFY2(channel.listen(name, &error), qPrintable(error));
    QSignalSpy quit(&channel, &InstanceChannel::quitRequested);
    QVERIFY(InstanceChannel::AskRunningInstanceToQuit(name));
    QVERIFY(quit.wait());
}

void TestInstanceChannel::askWithoutInstanceReportsNobody()
{
    const QString missing = UniqueName("nobody");
    QFile::remove(SocketFile(missing));
    // No file at all and a socket file nobody accepts on both count as no running instance.
    QVERIFY(!InstanceChannel::AskRunningInstanceToQuit(missing));

    const QString stale = UniqueName("nobody-stale");
    QFile::remove(SocketFile(stale));
    QVERIFY(MakeStaleSocket(SocketFile(stale)));
    QVERIFY(!InstanceChannel::AskRunningInstanceToQuit(stale));
    QFile::remove(SocketFile(stale));
}

// "exit" asks for the exit command, not a takeover: the instance keeps its
// name until it closes, and the asker learns which process listens.
void TestInstanceChannel::exitWordAsksForTheExitCommand()
{
    const QString name = UniqueName("exit");
    QString error;
    InstanceChannel running;
    QVERIFY2(running.listen(name, &error), qPrintable(error));
    QSignalSpy exits(&running, &InstanceChannel::exitRequested);
    QSignalSpy quits(&running, &InstanceChannel::quitRequested);
    qint64 pid = -1;
    // The reply carries the pid of the listening process, here this test process itself.
    QVERIFY(InstanceChannel::AskRunningInstanceToExit(name, &pid));
    QCOMPARE(pid, qint64(::getpid()));
    QVERIFY(exits.wait());
    QCOMPARE(quits.count(), 0);
    // Not superseded: closing releases the name.
    running.close();
    QVERIFY(!QFileInfo::exists(SocketFile(name)));
    pid = -1;
    QVERIFY(!InstanceChannel::AskRunningInstanceToExit(name, &pid));
    // When nobody answers, the pid is set to 0 rather than left untouched.
    QCOMPARE(pid, qint64(0));
}

void TestInstanceChannel::otherWordsAreIgnored_data()
{
    QTest::addColumn<QByteArray>("word");
    // Only the exact words are accepted: no case folding, no trimming, no repeats, no prefixes,
    // and a 4000-byte run of dashes is ignored too.
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("capitals") << QByteArray("QUIT");
    QTest::newRow("with newline") << QByteArray("quit\n");
    QTest::newRow("leading space") << QByteArray(" quit");
    QTest::newRow("twice") << QByteArray("quitquit");
    QTest::newRow("cut short") << QByteArray("qui");
    QTest::newRow("other command") << QByteArray("show");
    QTest::newRow("action with newline") << QByteArray("--show-note\n");
    QTest::newRow("action twice") << QByteArray("--show-note--show-note");
    QTest::newRow("long") << QByteArray(4000, '-');
    QTest::newRow("exit in capitals") << QByteArray("EXIT");
    QTest::newRow("exit with newline") << QByteArray("exit\n");
}

void TestInstanceChannel::otherWordsAreIgnored()
{
    QFETCH(QByteArray, word);
    const QString name = UniqueName("words");
    QString error;
    InstanceChannel channel;
    QVERIFY2(channel.listen(name, &error), qPrintable(error));
    QSignalSpy quit(&channel, &InstanceChannel::quitRequested);
    int actions = 0;
    connect(&channel, &InstanceChannel::actionRequested, this, [&actions] { ++actions; });

    QLocalSocket other;
    other.connectToServer(name);
    QVERIFY(other.waitForConnected());
    // The empty row connects and disconnects without writing anything.
    if (!word.isEmpty()) {
        other.write(word);
        QVERIFY(other.waitForBytesWritten());
    }
    other.disconnectFromServer();

    // The real word comes after the other one on the same listening socket,
    // so once it has arrived and every client is gone the other was judged too.
    QVERIFY(InstanceChannel::AskRunningInstanceToQuit(name));
    QVERIFY(quit.wait());
    QTRY_VERIFY(channel.findChildren<QLocalSocket*>().isEmpty());
    QCOMPARE(quit.count(), 1);
    // None of the odd words may count as an action either.
    QCOMPARE(actions, 0);
}

void TestInstanceChannel::actionWordsReachTheRunningInstance()
{
    using dw::platform::HotkeyAction;
    const QString name = UniqueName("actions");
    QString error;
    InstanceChannel channel;
    QVERIFY2(channel.listen(name, &error), qPrintable(error));
    QSignalSpy quit(&channel, &InstanceChannel::quitRequested);
    QList<HotkeyAction> received;
    connect(&channel, &InstanceChannel::actionRequested, this,
            [&received](HotkeyAction action) { received.append(action); });
    const QList<HotkeyAction> sent{HotkeyAction::ShowNote,     HotkeyAction::ToggleBlocks,
                                   HotkeyAction::ToggleBlocks, HotkeyAction::ShowEditor,
                                   HotkeyAction::ShowMain,     HotkeyAction::ShowTemplate};
    // Each action is awaited before the next is sent. The order, including the repeated
    // ToggleBlocks, must arrive unchanged.
    for (qsizetype i = 0; i < sent.size(); ++i) {
        QVERIFY(InstanceChannel::SendAction(name, sent[i]));
        QTRY_COMPARE(received.size(), i + 1);
    }
    QTRY_COMPARE(received, sent);
    QCOMPARE(quit.count(), 0); // the running instance keeps running
    // Actions leave the channel listening, unlike quit.
    QVERIFY(channel.isListening());
}

void TestInstanceChannel::socketIsPrivateToUser()
{
    const QString name = UniqueName("private");
    QString error;
    InstanceChannel channel;
    QVERIFY2(channel.listen(name, &error), qPrintable(error));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(SocketFile(name)).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // The socket belongs to the effective user.
    QCOMPARE(info.st_uid, ::geteuid());
    // No permission bits for group or others, so other users cannot connect.
    QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), mode_t(0));
}

void TestInstanceChannel::closeReleasesName()
{
    const QString name = UniqueName("close");
    QString error;
    InstanceChannel channel;
    QVERIFY2(channel.listen(name, &error), qPrintable(error));
    QVERIFY(QFile::exists(SocketFile(name)));
    channel.close();
    QVERIFY(!channel.isListening());
    QVERIFY(!QFile::exists(SocketFile(name)));
    QVERIFY(!InstanceChannel::AskRunningInstanceToQuit(name));
    // Nothing but the socket itself was left in the folder.
    const QStringList leftovers =
        QDir(QDir::tempPath())
            .entryList({name + QStringLiteral("*")}, QDir::AllEntries | QDir::System);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
}

void TestInstanceChannel::listenFailureSaysWhy()
{
    QTemporaryDir dir;
    // The folder in the name does not exist, so binding must fail.
    const QString name = dir.filePath(QStringLiteral("missing-folder/channel"));
    QString error;
    InstanceChannel channel;
    QVERIFY(!channel.listen(name, &error));
    QVERIFY(!channel.isListening());
    // The error text names the path that could not be used.
    QVERIFY2(error.contains(QStringLiteral("missing-folder")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "TestInstanceChannel.moc"
