/*
 * Checks WriteErrLog, which appends timestamped entries to ErrLog.txt in the data folder that
 * TempDataFolder sets up for each test. Each test prepares the file, sometimes pins dw::Clock,
 * calls WriteErrLog and reads the result back through lines(), which splits the file on its CR LF
 * breaks. The cases cover the time and date prefix, a limit of 1001 lines that drops the oldest
 * lines first, multi-line messages, file permissions, a missing data folder and writers on several
 * threads. cleanup() runs after every test, so a pinned clock never carries over into the next
 * one.
 */
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "logging/ErrLog.h"

#include <QTest>
#include <QThread>
#include <sys/stat.h>

using dw::WriteErrLog;
using dw::test::TempDataFolder;

class TestErrLog : public QObject
{
    Q_OBJECT

    static QList<QByteArray> lines(const TempDataFolder& data)
    {
        // A file that does not end in CR LF gives the single marker line "<no final CR LF>", so
        // every later size or content check fails instead of passing on a cut-off entry.
        QByteArray content = data.read("ErrLog.txt");
        if (!content.endsWith("\r\n"))
            return {"<no final CR LF>"};
        // Dropping the final CR LF first keeps split() from adding an empty last element. For
        // example, "a\r\nb\r\n" becomes "a\r\nb", which splits into "a\r" and "b", and the loop
        // then strips the "\r".
        content.chop(2);
        QList<QByteArray> result = content.split('\n');
        for (QByteArray& line : result)
            if (line.endsWith('\r'))
                line.chop(1);
        return result;
    }

private slots:
    // Qt calls cleanup after each test function. Resetting the clock undoes any pin(), so later
    // tests see the real time again.
    void cleanup() { dw::Clock::reset(); }

    void firstEntryCreatesOneLine()
    {
        // Pinning the clock makes the prefix predictable. 14:05:09 on 7 March 2021 must appear as
        // "14:05:09 | 07.03.2021 | " ahead of the message, and the entry is written as UTF-8
        // ending in CR LF.
        dw::Clock::pin(QDateTime(QDate(2021, 3, 7), QTime(14, 5, 9)));
        TempDataFolder data;
        WriteErrLog(QStringLiteral("BackUpWpp: нет файла"));
        QCOMPARE(data.read("ErrLog.txt"),
                 QStringLiteral("14:05:09 | 07.03.2021 | BackUpWpp: нет файла\r\n").toUtf8());
    }

    void keepsAtMost1001Lines()
    {
        TempDataFolder data;
        QByteArray content;
        for (int i = 1; i <= 1001; ++i)
            content += "line " + QByteArray::number(i) + "\r\n";
        data.write("ErrLog.txt", content);
        WriteErrLog("newest");
        QList<QByteArray> l = lines(data);
        QCOMPARE(l.size(), 1001);
        QCOMPARE(l.first(), QByteArray("line 2"));
        QVERIFY(l.last().endsWith(" | newest"));

        // 1000 lines are not trimmed: the file grows to 1001.
        content.clear();
        for (int i = 1; i <= 1000; ++i)
            content += "line " + QByteArray::number(i) + "\r\n";
        data.write("ErrLog.txt", content);
        WriteErrLog("newest");
        l = lines(data);
        QCOMPARE(l.size(), 1001);
        QCOMPARE(l.first(), QByteArray("line 1"));
    }

    void multiLineMessageTakesSeveralLines()
    {
        TempDataFolder data;
        // A CR LF and a lone LF inside the message each start a new file line. The three parts
        // take three lines, and the last line is exactly "third" with no timestamp of its own.
        WriteErrLog("first\r\nsecond\nthird");
        QCOMPARE(lines(data).size(), 3);
        QCOMPARE(lines(data).at(2), QByteArray("third"));
    }

    // The limit counts the lines of the file, however many an entry takes
    // and whichever line breaks it uses.
    void limitCountsEveryLine_data()
    {
        // Each row gives the number of existing lines, the number of parts in the new entry, the
        // break that joins the parts, the expected line count of the file and its expected first
        // line.
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("entryLines");
        QTest::addColumn<QString>("lineBreak");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("full file, three-line entry") << 1001 << 3 << "\r\n"
                                                     << 1001 << QByteArray("line 4");
        QTest::newRow("almost full, LF breaks") << 999 << 3 << "\n" << 1001 << QByteArray("line 2");
        QTest::newRow("almost full, lone CR breaks")
            << 999 << 3 << "\r" << 1001 << QByteArray("line 2");
        // 500 + 3 = 503 stays under the limit, so nothing is trimmed.
        QTest::newRow("room enough") << 500 << 3 << "\n" << 503 << QByteArray("line 1");
        QTest::newRow("over-long file from elsewhere") << 1500 << 1 << "\n"
                                                       << 1001 << QByteArray("line 501");
        // When the entry alone exceeds the limit, every old line goes and the entry keeps only its
        // first 1001 lines. The timestamped "part 1" then opens the file.
        QTest::newRow("entry longer than the file")
            << 10 << 1500 << "\r\n"
            << 1001 << QByteArray("14:05:09 | 07.03.2021 | part 1");
    }
    void limitCountsEveryLine()
    {
        QFETCH(int, existing);
        QFETCH(int, entryLines);
        QFETCH(QString, lineBreak);
        QFETCH(int, expected);
        QFETCH(QByteArray, firstLine);
        // The clock is pinned because the last row's expected first line contains the time and
        // date.
        dw::Clock::pin(QDateTime(QDate(2021, 3, 7), QTime(14, 5, 9)));
        TempDataFolder data;
        QByteArray content;
        for (int i = 1; i <= existing; ++i)
            content += "line " + QByteArray::number(i) + "\r\n";
        data.write("ErrLog.txt", content);
        QStringList message;
        for (int i = 1; i <= entryLines; ++i)
            message << QStringLiteral("part %1").arg(i);
        WriteErrLog(message.join(lineBreak));

        const QList<QByteArray> l = lines(data);
        QCOMPARE(l.size(), expected);
        QCOMPARE(l.first(), firstLine);
        // The last line normally ends in the entry's last part, unless the entry was cut to the
        // limit. Three parts give "part 3", while 1500 parts with 1001 kept give "part 1001".
        const int lastPart = std::min(entryLines, expected);
        const QByteArray lastText = "part " + QByteArray::number(lastPart);
        QVERIFY(l.last().endsWith(lastText));
        // Every line of the file ends in CR LF, none holds a stray CR.
        QCOMPARE(data.read("ErrLog.txt").count('\r'), qsizetype(expected));
    }

    void fileIsPrivate()
    {
        // With a umask of 022, a file created with default permissions would be readable by group
        // and others. Expecting 0600 therefore shows that WriteErrLog restricts the mode itself.
        const mode_t umaskBefore = ::umask(022);
        TempDataFolder data;
        WriteErrLog("TDWSocket: a message that may quote the user's text");
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(data.file("ErrLog.txt")).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        ::umask(umaskBefore);
    }

    void missingDataFolderDoesNothing()
    {
        // With false the folder is not created. The final check confirms that WriteErrLog leaves
        // it absent rather than creating it.
        TempDataFolder data(false);
        WriteErrLog("lost");
        QVERIFY(!QFileInfo::exists(data.folder()));
    }

    void appendsFromManyThreadsAreAllKept()
    {
        TempDataFolder data;
        QList<QThread*> threads;
        // Four threads each write 25 entries, so exactly 100 lines are expected. A lost or merged
        // append changes the count or leaves an entry unmatched.
        for (int t = 0; t < 4; ++t)
            threads << QThread::create([t] {
                for (int i = 0; i < 25; ++i)
                    WriteErrLog(QStringLiteral("thread %1 entry %2").arg(t).arg(i));
            });
        for (QThread* th : threads)
            th->start();
        // Each thread is waited for before it is deleted. The caller owns the objects that
        // QThread::create returns.
        for (QThread* th : threads) {
            th->wait();
            delete th;
        }
        const QList<QByteArray> l = lines(data);
        QCOMPARE(l.size(), 100);
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 25; ++i) {
                const QByteArray entry =
                    QStringLiteral("thread %1 entry %2").arg(t).arg(i).toUtf8();
                // Entries from different threads may land in any order, so each one is searched
                // for anywhere in the file by its ending rather than at a fixed position.
                QVERIFY2(std::any_of(l.begin(), l.end(),
                                     [&](const QByteArray& line) { return line.endsWith(entry); }),
                         entry.constData());
            }
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, since no widgets are needed here.
QTEST_GUILESS_MAIN(TestErrLog)
#include "TestErrLog.moc"
