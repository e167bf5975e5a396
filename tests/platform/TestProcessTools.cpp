#include "platform/ProcessTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using dw::platform::CreateProcessTools;
using dw::platform::ProcessTools;

// Real child processes: copies of sleep under names of their own, in a
// folder whose name has a space in it.
class TestProcessTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void findsAndEndsProgram_data();
    void findsAndEndsProgram();
    void argumentsPassUnchanged();
    void missingProgramFails_data();
    void missingProgramFails();
    void ownProcessIsNotListed();
    void runningAndForcedEnd();

private:
    QString copyOfSleep(const QString& name);

    std::unique_ptr<ProcessTools> m_tools = CreateProcessTools();
    QTemporaryDir m_dir;
    QString m_folder;
    QStringList m_started;
};

void TestProcessTools::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.filePath(QStringLiteral("my programs"));
    QVERIFY(QDir().mkpath(m_folder));
}

void TestProcessTools::cleanup()
{
    for (const QString& name : std::as_const(m_started))
        m_tools->requestClose(name);
    m_started.clear();
}

QString TestProcessTools::copyOfSleep(const QString& name)
{
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    const QString copy = QDir(m_folder).filePath(name);
    if (sleep.isEmpty() || !QFile::copy(sleep, copy))
        return {};
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
    return copy;
}

void TestProcessTools::findsAndEndsProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("viaSymlink");
    const QString pid = QString::number(::getpid());
    QTest::newRow("short name") << (QStringLiteral("dwS") + pid) << false;
    // Longer than the kernel keeps in comm: found by the executable's path.
    QTest::newRow("long name") << (QStringLiteral("deskWeekTestSleeper-") + pid) << false;
    // The executable is sleep itself: found by the name it was started as.
    QTest::newRow("started through a link") << (QStringLiteral("dwL") + pid) << true;
}

void TestProcessTools::findsAndEndsProgram()
{
    QFETCH(QString, name);
    QFETCH(bool, viaSymlink);
    QString program;
    if (viaSymlink) {
        program = QDir(m_folder).filePath(name);
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
    } else {
        program = copyOfSleep(name);
        QVERIFY(!program.isEmpty());
    }
    QVERIFY(m_tools->findProcesses(name).isEmpty());

    m_started.append(name);
    QString error;
    QVERIFY2(m_tools->startDetached(program, {QStringLiteral("30")}, &error), qPrintable(error));
    QTRY_COMPARE(m_tools->findProcesses(name).size(), 1);

    QCOMPARE(m_tools->requestClose(name), 1);
    QTRY_VERIFY(m_tools->findProcesses(name).isEmpty());
}

void TestProcessTools::argumentsPassUnchanged()
{
    const QString touch = QStandardPaths::findExecutable(QStringLiteral("touch"));
    QVERIFY(!touch.isEmpty());
    // A shell would split this, expand the variable and run the second command.
    const QString name = QStringLiteral("a file; touch injected $HOME `id` *");
    const QString target = QDir(m_folder).filePath(name);
    QString error;
    QVERIFY2(m_tools->startDetached(touch, {target}, &error), qPrintable(error));
    QTRY_VERIFY(QFileInfo::exists(target));
    QCOMPARE(QDir(m_folder).entryList({QStringLiteral("a file*")}, QDir::Files), QStringList{name});
    QVERIFY(!QFileInfo::exists(QStringLiteral("injected")));
}

void TestProcessTools::missingProgramFails_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("makeFile");
    QTest::newRow("missing path") << m_dir.filePath(QStringLiteral("nothing/here")) << false;
    QTest::newRow("not on PATH") << QStringLiteral("deskweek-no-such-program") << false;
    QTest::newRow("not executable") << m_dir.filePath(QStringLiteral("plain.txt")) << true;
    QTest::newRow("a folder") << m_dir.path() << false;
}

void TestProcessTools::missingProgramFails()
{
    QFETCH(QString, program);
    QFETCH(bool, makeFile);
    if (makeFile) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    QString error;
    QVERIFY(!m_tools->startDetached(program, {}, &error));
    QVERIFY2(error.contains(program), qPrintable(error));
}

void TestProcessTools::ownProcessIsNotListed()
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(!m_tools->findProcesses(self).contains(qint64(::getpid())));
}

// A process that ignores the request to end is ended by force; an ended one
// that its parent has not collected yet no longer runs.
void TestProcessTools::runningAndForcedEnd()
{
    const QString name = QStringLiteral("dwF") + QString::number(::getpid());
    const QString program = copyOfSleep(name);
    QVERIFY(!program.isEmpty());
    QProcess child;
    // sh ignores SIGTERM for the program it runs through exec.
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec '%1' 30").arg(program)});
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    QTRY_COMPARE(m_tools->findProcesses(name), QList<qint64>{pid});
    QVERIFY(m_tools->isRunning(pid));
    QCOMPARE(m_tools->requestClose(name), 1);
    QTest::qWait(300);
    QVERIFY(m_tools->isRunning(pid));
    QString error;
    QVERIFY2(m_tools->forceEnd(pid, &error), qPrintable(error));
    QTRY_VERIFY(!m_tools->isRunning(pid));
    // Collected by its parent now (the QTRY loop may have done it already).
    QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(!m_tools->isRunning(pid));
    QVERIFY(!m_tools->isRunning(0));
    // Process 1 is not this test's to end.
    if (::geteuid() != 0)
        QVERIFY(!m_tools->forceEnd(1, &error));
}

QTEST_GUILESS_MAIN(TestProcessTools)
#include "TestProcessTools.moc"
