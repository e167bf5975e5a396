// One server process per SQLite database: the lock file beside it, held by
// another process, refused while it lives and free once it ends or is killed.
#include "common/DwError.h"
#include "server/DatabaseFileLock.h"

#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace dw;
using namespace dw::server;

namespace {

// A child process that holds the lock of a database until told to end or killed.
class LockingChild
{
public:
    explicit LockingChild(const QString& database)
    {
        int ready[2];
        int end[2];
        if (::pipe(ready) != 0 || ::pipe(end) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(end[1]);
            char done = 0;
            try {
                DatabaseFileLock lock(database);
                done = 1;
                (void)::write(ready[1], &done, 1);
                (void)::read(end[0], &done, 1); // until the parent closes its end
            } catch (const DwError&) {
                (void)::write(ready[1], &done, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(end[0]);
        m_end = end[1];
        char locked = 0;
        m_locked = m_pid > 0 && ::read(ready[0], &locked, 1) == 1 && locked == 1;
        ::close(ready[0]);
    }
    ~LockingChild()
    {
        if (m_end >= 0)
            ::close(m_end);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }

    bool locked() const { return m_locked; }
    pid_t pid() const { return m_pid; }
    // Lets the child end on its own (the lock's destructor runs), or kills it.
    bool finish(bool kill)
    {
        if (kill)
            ::kill(m_pid, SIGKILL);
        ::close(m_end);
        m_end = -1;
        return wait();
    }

private:
    bool wait()
    {
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended;
    }

    pid_t m_pid = -1;
    int m_end = -1;
    bool m_locked = false;
};

} // namespace

class TestDatabaseFileLock : public QObject
{
    Q_OBJECT

private slots:
    void heldUntilTheHolderEnds_data();
    void heldUntilTheHolderEnds();
    void unusableFolderIsTold();
};

void TestDatabaseFileLock::heldUntilTheHolderEnds_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("holder ends") << false;
    QTest::newRow("holder killed with SIGKILL") << true;
}

void TestDatabaseFileLock::heldUntilTheHolderEnds()
{
    QFETCH(bool, killed);
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("sync.sqlite"));
    LockingChild holder(database);
    QVERIFY(holder.locked());

    try {
        DatabaseFileLock second(database);
        QFAIL("a second process took the lock of a held database");
    } catch (const DwError& e) {
        QVERIFY2(e.message().contains(database), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("(process %1)").arg(holder.pid())),
                 qPrintable(e.message()));
    }

    QVERIFY(holder.finish(killed));
    std::optional<DatabaseFileLock> next;
    try {
        next.emplace(database);
    } catch (const DwError& e) {
        QFAIL(qPrintable(e.message()));
    }
    // Now this process holds it, and a new child is refused.
    LockingChild refused(database);
    QVERIFY(!refused.locked());
}

void TestDatabaseFileLock::unusableFolderIsTold()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("missing/sync.sqlite"));
    try {
        DatabaseFileLock lock(database);
        QFAIL("a lock in a missing folder was taken");
    } catch (const DwError& e) {
        QVERIFY2(e.message().contains(DatabaseFileLock::lockFileOf(database)),
                 qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestDatabaseFileLock)
#include "TestDatabaseFileLock.moc"
