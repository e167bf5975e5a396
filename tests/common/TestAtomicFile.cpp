/*
 * Tests WriteFileAtomically under all four combinations of access and durability. Each written
 * file must hold exactly the given bytes and the requested mode, whatever mode an old file had.
 * Only the target may be left in the folder, even after a failure. A write made to fail part way,
 * by lowering the file size limit, must keep the old content and name the path in its DwError. The
 * test case clears the umask at the start and restores it at the end, and cleanup empties the
 * temporary folder after each test, so FilesIn only sees what the current test left.
 */
#include "common/AtomicFile.h"
#include "common/DwError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using dw::Durability;
using dw::FileAccess;

// QFETCH and addColumn need these enum types registered as metatypes.
Q_DECLARE_METATYPE(dw::FileAccess)
Q_DECLARE_METATYPE(dw::Durability)

namespace {

QByteArray Read(const QString& path)
{
    QFile file(path);
    // A sentinel is returned when the file cannot be read, so a missing file never matches
    // expected content, not even an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void Write(const QString& path, const QByteArray& bytes, int mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    // The mode is set explicitly so that the old file's mode, for example 0666, is known before it
    // is replaced.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

int ModeOf(const QString& path)
{
    struct stat info
    {
    };
    // Keeps only the permission and special bits. A file that cannot be stat-ed gives -1, which
    // matches no mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Any file a write leaves besides the target is a temporary one it lost.
QStringList FilesIn(const QString& folder)
{
    // Hidden entries are listed too, so a leftover temporary file whose name starts with a dot is
    // still counted.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Writes beyond `limit` bytes fail with EFBIG instead of ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process when a write goes past the limit. With the signal
        // ignored, the write fails with EFBIG instead.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = limit;
        // If the limit cannot be lowered, active() reports false and the test stops before it
        // relies on a failure.
        m_active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Puts back both the old limit and the old handler, so later tests can write files of any size
    // again.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    mode_t m_umask = 0;

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    static void addWays()
    {
        QTest::addColumn<FileAccess>("access");
        QTest::addColumn<Durability>("durability");
        QTest::addColumn<int>("mode");
        QTest::newRow("private, synced") << FileAccess::OwnerOnly << Durability::Synced << 0600;
        QTest::newRow("private, unsynced") << FileAccess::OwnerOnly << Durability::Unsynced << 0600;
        QTest::newRow("readable, synced") << FileAccess::OthersRead << Durability::Synced << 0644;
        QTest::newRow("readable, unsynced")
            << FileAccess::OthersRead << Durability::Unsynced << 0644;
    }

private slots:
    // No umask narrows what a write asks for: the mode is the writer's alone.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // umask returns the previous mask, which is kept so cleanupTestCase can restore it.
        m_umask = ::umask(0);
    }
    void cleanupTestCase() { ::umask(m_umask); }
    void cleanup()
    {
        QDir dir(m_dir.path());
        // Folders are removed as well, such as the one the throwing test creates.
        for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot))
            entry.isDir() ? void(QDir(entry.filePath()).removeRecursively())
                          : void(QFile::remove(entry.filePath()));
    }

    // A new file and a replaced one get exactly the bytes and the mode asked
    // for, whatever mode the old file had, and nothing else stays behind.
    void writesTheBytesWithTheAskedMode_data() { addWays(); }
    void writesTheBytesWithTheAskedMode()
    {
        QFETCH(FileAccess, access);
        QFETCH(Durability, durability);
        QFETCH(int, mode);
        const QString target = path("file.txt");

        dw::WriteFileAtomically(target, "first\r\n", access, durability);
        QCOMPARE(Read(target), QByteArray("first\r\n"));
        QCOMPARE(ModeOf(target), mode);

        // The old file is much longer and has a wider mode. The next write must drop its leftover
        // bytes and must not take over the 0666 mode.
        Write(target, QByteArray(4096, 'x'), 0666);
        dw::WriteFileAtomically(target, "short", access, durability);
        QCOMPARE(Read(target), QByteArray("short"));
        QCOMPARE(ModeOf(target), mode);

        // An empty view must still produce an existing, empty file, not a missing one.
        dw::WriteFileAtomically(target, QByteArrayView(), access, durability);
        QVERIFY(QFileInfo::exists(target));
        QCOMPARE(Read(target), QByteArray());
        QCOMPARE(FilesIn(m_dir.path()), QStringList{QStringLiteral("file.txt")});
    }

    // A write that fails part way leaves the old file whole, removes its
    // temporary file and says which file failed.
    void aFailedWriteKeepsTheOldFile_data() { addWays(); }
    void aFailedWriteKeepsTheOldFile()
    {
        QFETCH(FileAccess, access);
        QFETCH(Durability, durability);
        const QString target = path("kept.txt");
        Write(target, "old content", 0600);

        bool thrown = false;
        {
            // The 64 KiB write goes past the 1024-byte limit, so it fails part way. The block
            // scope lifts the limit before the old file is read back.
            FileSizeLimit limit(1024);
            QVERIFY(limit.active());
            try {
                dw::WriteFileAtomically(target, QByteArray(64 * 1024, 'n'), access, durability);
            } catch (const dw::DwError& e) {
                thrown = true;
                QVERIFY2(e.message().contains(target), qPrintable(e.message()));
            }
        }
        QVERIFY(thrown);
        QCOMPARE(Read(target), QByteArray("old content"));
        QCOMPARE(FilesIn(m_dir.path()), QStringList{QStringLiteral("kept.txt")});
    }

    // Where no file can be made, the caller learns it with the path.
    void aPathThatCannotHoldAFileThrows_data() { addWays(); }
    void aPathThatCannotHoldAFileThrows()
    {
        QFETCH(FileAccess, access);
        QFETCH(Durability, durability);
        // The parent folder does not exist, so no file, temporary or final, can be created.
        const QString missingFolder = path("missing/file.txt");
        try {
            dw::WriteFileAtomically(missingFolder, "x", access, durability);
            QFAIL("a file in a missing folder was reported written");
        } catch (const dw::DwError& e) {
            QVERIFY2(e.message().contains(missingFolder), qPrintable(e.message()));
        }
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
        // The target path is an existing folder. The write must throw and leave the folder in
        // place.
        QVERIFY_THROWS_EXCEPTION(dw::DwError,
                                 dw::WriteFileAtomically(path("folder"), "x", access, durability));
        QVERIFY(QFileInfo(path("folder")).isDir());
        // FilesIn lists files only, so the folder itself is not counted. An empty list means no
        // temporary file was left behind.
        QVERIFY(FilesIn(m_dir.path()).isEmpty());
    }

    // The planner's own files: private and whole.
    void privateFilesAreTheOwnersAlone()
    {
        const QString target = path("Data.json");
        // The old file starts out group-writable, to show that WritePrivateFile narrows an
        // existing file to 0600.
        Write(target, "{}", 0664);
        dw::WritePrivateFile(target, "{\"a\":1}");
        QCOMPARE(Read(target), QByteArray("{\"a\":1}"));
        QCOMPARE(ModeOf(target), 0600);
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "TestAtomicFile.moc"
