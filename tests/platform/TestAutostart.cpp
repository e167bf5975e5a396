/*
 * Exercises the Linux autostart entry through the Autostart object from CreateAutostart, each test
 * running inside a PrivateHome that points HOME and XDG_CONFIG_HOME at a temporary folder and
 * restores them on scope exit. Expected files are built by EntryFor, so cases differ only in the
 * Exec value and are compared byte for byte with what was written. The cases cover quoting of the
 * Exec line, re-adding by replacing the whole file, the fallback to HOME/.config, refusals with a
 * reason, and which PATH program the entry names. They also check that remove leaves any entry it
 * does not recognise exactly as it was.
 */
#include "platform/Autostart.h"
#include "platform/linux/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using dw::platform::Autostart;
using dw::platform::CreateAutostart;

namespace {

// Points XDG_CONFIG_HOME and HOME at a private folder for one test.
class PrivateHome
{
public:
    // Saves the old values before overwriting them; m_hadConfig records whether XDG_CONFIG_HOME
    // existed at all, because an unset variable must be unset again rather than restored as empty.
    PrivateHome()
        : m_config(qgetenv("XDG_CONFIG_HOME")),
          m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), m_home(qgetenv("HOME"))
    {
        qputenv("HOME", m_dir.path().toUtf8());
        // The config home is the temporary folder's config, not .config, so
        // configHomeFallsBackToDotConfig can tell the configured location from the fallback.
        qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    }
    ~PrivateHome()
    {
        qputenv("HOME", m_home);
        // An unset variable stays unset rather than becoming empty.
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_config);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString configHome() const { return m_dir.filePath(QStringLiteral("config")); }
    QString entry() const
    {
        // With the temporary folder at /tmp/x this is /tmp/x/config/autostart/deskWeek.desktop.
        return QDir(configHome()).filePath(QStringLiteral("autostart/deskWeek.desktop"));
    }

private:
    // Declared first, so the folder exists before the constructor body reads its path; members are
    // destroyed after the destructor body, so the folder goes only once the variables are
    // restored.
    QTemporaryDir m_dir;
    QByteArray m_config;
    bool m_hadConfig;
    QByteArray m_home;
};

// A file that cannot be opened reads as empty, so a removed entry and an empty expectation compare
// equal.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray EntryFor(const QByteArray& execValue)
{
    // execValue carries any quoting and the /reg argument, since the test data expects them inside
    // the Exec line itself.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=deskWeek\n"
           "Comment=Неделя с делами на рабочем столе\n"
           "Icon=x-office-calendar\n"
           "Exec=" +
           execValue +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n"
           "X-deskWeek-Autostart=true\n";
}

void Write(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first, so the autostart folder need not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

ino_t Inode(const QString& path)
{
    struct stat info = {};
    // Returns 0 when stat fails, which reAddingReplacesWholeFile rejects as no file.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void writesEntryWithExecLine_data();
    void writesEntryWithExecLine();
    void reAddingReplacesWholeFile();
    void configHomeFallsBackToDotConfig_data();
    void configHomeFallsBackToDotConfig();
    void relativeProgramPathIsRefused();
    void blockedFolderSaysWhy();
    void namesTheInstalledProgramOnPath_data();
    void namesTheInstalledProgramOnPath();
    void removeTakesOnlyThePlannersOwnEntry_data();
    void removeTakesOnlyThePlannersOwnEntry();
};

void TestAutostart::removeTakesOnlyThePlannersOwnEntry_data()
{
    QTest::addColumn<QByteArray>("entry"); // the file there; empty for none
    QTest::addColumn<bool>("removed");
    // Lacks the X-deskWeek-Autostart key; such an entry is removed only when its Exec names the
    // program passed to remove, here /opt/dw/deskWeek.
    const QByteArray earlier = "[Desktop Entry]\nType=Application\nName=deskWeek\n"
                               "Exec=/opt/dw/deskWeek /reg\nTerminal=false\n";
    QTest::newRow("written by the planner") << EntryFor("/opt/dw/deskWeek /reg") << true;
    // Carries the owner key, so it goes although its Exec names another program.
    QTest::newRow("written for a program elsewhere")
        << EntryFor("/usr/lib/deskweek/deskWeek /reg") << true;
    QTest::newRow("earlier release of this program") << earlier << true;
    QTest::newRow("earlier release of a program elsewhere")
        << QByteArray(earlier).replace("/opt/dw/", "/usr/bin/") << false;
    QTest::newRow("another program's entry of the name")
        << QByteArray("[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n")
        << false;
    QTest::newRow("the owner key only in a comment")
        << QByteArray("[Desktop Entry]\nExec=/usr/bin/other\n# X-deskWeek-Autostart=true\n")
        << false;
    // 70 KiB of padding after a full owned entry: a file this large is kept despite the key.
    QTest::newRow("a file larger than any entry")
        << EntryFor("/opt/dw/deskWeek /reg") + QByteArray(70 * 1024, '#') << false;
    // Nothing to remove still counts as success.
    QTest::newRow("no entry") << QByteArray() << true;
}

void TestAutostart::removeTakesOnlyThePlannersOwnEntry()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, removed);
    PrivateHome home;
    if (!entry.isEmpty())
        Write(home.entry(), entry);
    const std::unique_ptr<Autostart> autostart = CreateAutostart();
    QString error;
    // remove must succeed in every row, also when it keeps the file; the row only decides whether
    // the file is gone afterwards.
    QVERIFY2(autostart->remove(QStringLiteral("/opt/dw/deskWeek"), &error), qPrintable(error));
    QCOMPARE(autostart->isPresent(), !removed);
    // A kept entry must be untouched down to the byte.
    if (!removed)
        QCOMPARE(Read(home.entry()), entry);
}

void TestAutostart::namesTheInstalledProgramOnPath_data()
{
    QTest::addColumn<QString>("onPath"); // what PATH's deskWeek is: "link", "other", ""
    QTest::addColumn<bool>("namesPath"); // the entry names PATH's deskWeek
    QTest::newRow("installed, PATH links to the running program") << "link" << true;
    QTest::newRow("installed copy itself on PATH") << "same" << true;
    QTest::newRow("build tree while another deskWeek is installed") << "other" << false;
    QTest::newRow("nothing on PATH") << "" << false;
}

void TestAutostart::namesTheInstalledProgramOnPath()
{
    QFETCH(QString, onPath);
    QFETCH(bool, namesPath);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString lib = dir.filePath(QStringLiteral("lib/deskweek"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(lib));
    // A small shell script with owner execute permission, enough for a PATH lookup to treat it as
    // runnable.
    auto makeProgram = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0 &&
               file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    };
    // Only the "same" row runs the program from bin itself; every other row runs it from
    // lib/deskweek.
    const QString running =
        onPath == QStringLiteral("same") ? bin + "/deskWeek" : lib + "/deskWeek";
    QVERIFY(makeProgram(running));
    // "link" makes bin/deskWeek a symbolic link to the running file; "other" puts a separate
    // program there; the empty row leaves bin empty.
    if (onPath == QStringLiteral("link"))
        QVERIFY(QFile::link(running, bin + "/deskWeek"));
    else if (onPath == QStringLiteral("other"))
        QVERIFY(makeProgram(bin + "/deskWeek"));
    const QByteArray path = qgetenv("PATH");
    // PATH holds only bin, so a deskWeek elsewhere on the machine cannot change the choice; it is
    // restored before the comparison can end the test.
    qputenv("PATH", bin.toUtf8());
    const QString chosen = dw::platform::XdgAutostart::ProgramToStart(running);
    qputenv("PATH", path);
    // Expected is PATH's name only when it leads to the running file; for "other" the entry keeps
    // lib/deskweek/deskWeek.
    QCOMPARE(chosen, namesPath ? bin + "/deskWeek" : running);
}

void TestAutostart::writesEntryWithExecLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");
    // A path with nothing special is written unquoted.
    QTest::newRow("plain path") << "/opt/deskWeek/deskWeek"
                                << QByteArray("/opt/deskWeek/deskWeek /reg");
    QTest::newRow("spaces") << "/home/u/My Programs/deskWeek"
                            << QByteArray("\"/home/u/My Programs/deskWeek\" /reg");
    // Inside quotes " ` $ \ get a backslash, and the string escaping doubles every backslash.
    QTest::newRow("quote and dollar")
        << "/opt/a\"b$c/deskWeek" << QByteArray("\"/opt/a\\\\\"b\\\\$c/deskWeek\" /reg");
    // The single backslash in the path becomes four bytes in the file.
    QTest::newRow("backslash") << "/opt/a\\b/deskWeek"
                               << QByteArray("\"/opt/a\\\\\\\\b/deskWeek\" /reg");
    // A percent sign is doubled and needs no quotes.
    QTest::newRow("percent") << "/opt/100%/deskWeek" << QByteArray("/opt/100%%/deskWeek /reg");
    // An apostrophe needs quotes but is not escaped.
    QTest::newRow("apostrophe") << "/home/u/Bob's/deskWeek"
                                << QByteArray("\"/home/u/Bob's/deskWeek\" /reg");
    // Non-ASCII characters stay unquoted and are written as UTF-8.
    QTest::newRow("cyrillic") << QStringLiteral("/home/u/Программы/deskWeek")
                              << QStringLiteral("/home/u/Программы/deskWeek /reg").toUtf8();
}

void TestAutostart::writesEntryWithExecLine()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);
    PrivateHome home;
    const std::unique_ptr<Autostart> autostart = CreateAutostart();
    // The location follows the redirected XDG_CONFIG_HOME.
    QCOMPARE(autostart->location(), home.entry());
    QVERIFY(!autostart->isPresent());

    QString error;
    QVERIFY2(autostart->add(program, &error), qPrintable(error));
    QVERIFY(autostart->isPresent());
    QCOMPARE(Read(home.entry()), EntryFor(exec));
}

void TestAutostart::reAddingReplacesWholeFile()
{
    PrivateHome home;
    const std::unique_ptr<Autostart> autostart = CreateAutostart();
    QString error;
    // A longer path first, so a rewrite in place with the shorter one would leave trailing bytes
    // the comparison would catch.
    QVERIFY2(autostart->add(QStringLiteral("/opt/a much longer folder name/deskWeek"), &error),
             qPrintable(error));
    const ino_t before = Inode(home.entry());
    QVERIFY(before != 0);

    QVERIFY2(autostart->add(QStringLiteral("/opt/dw/deskWeek"), &error), qPrintable(error));
    QCOMPARE(Read(home.entry()), EntryFor("/opt/dw/deskWeek /reg"));
    // A new file renamed into place, not the old one rewritten where a reader could see half of it.
    QVERIFY(Inode(home.entry()) != before);
    // Hidden files are listed too, so a leftover temporary file from the replacement would show.
    const QStringList files = QDir(QDir(home.configHome()).filePath(QStringLiteral("autostart")))
                                  .entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files, QStringList{QStringLiteral("deskWeek.desktop")});
}

void TestAutostart::configHomeFallsBackToDotConfig_data()
{
    QTest::addColumn<bool>("unset");
    QTest::newRow("unset") << true;
    // A relative XDG_CONFIG_HOME is ignored like an unset one.
    QTest::newRow("relative") << false;
}

void TestAutostart::configHomeFallsBackToDotConfig()
{
    QFETCH(bool, unset);
    PrivateHome home;
    // Changed after PrivateHome is made, so its destructor still restores the original value.
    if (unset)
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", "relative/config");
    // QDir::home reads HOME, which PrivateHome pointed at the temporary folder.
    const QString expected =
        QDir::home().filePath(QStringLiteral(".config/autostart/deskWeek.desktop"));

    const std::unique_ptr<Autostart> autostart = CreateAutostart();
    QCOMPARE(autostart->location(), expected);
    QString error;
    QVERIFY2(autostart->add(QStringLiteral("/opt/dw/deskWeek"), &error), qPrintable(error));
    QCOMPARE(Read(expected), EntryFor("/opt/dw/deskWeek /reg"));
}

void TestAutostart::relativeProgramPathIsRefused()
{
    PrivateHome home;
    const std::unique_ptr<Autostart> autostart = CreateAutostart();
    QString error;
    QVERIFY(!autostart->add(QStringLiteral("bin/deskWeek"), &error));
    // The error must name the refused path, and nothing may be written.
    QVERIFY2(error.contains(QStringLiteral("bin/deskWeek")), qPrintable(error));
    QVERIFY(!autostart->isPresent());
}

void TestAutostart::blockedFolderSaysWhy()
{
    PrivateHome home;
    // A file where the autostart folder should be.
    QVERIFY(QDir().mkpath(home.configHome()));
    QFile blocker(QDir(home.configHome()).filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const std::unique_ptr<Autostart> autostart = CreateAutostart();
    QString error;
    QVERIFY(!autostart->add(QStringLiteral("/opt/dw/deskWeek"), &error));
    // The error must name the file that blocks the folder.
    QVERIFY2(error.contains(blocker.fileName()), qPrintable(error));
    QVERIFY(!autostart->isPresent());
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "TestAutostart.moc"
