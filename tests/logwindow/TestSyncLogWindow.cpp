/*
 * Tests SyncLog, which keeps the sync log in memory, and SyncLogWindow, which shows that log in a
 * read-only memo. It also tests the password gate in front of the window. LogPasswordDialog checks
 * the typed text through LogPassword against a hash that PlannerSettings keeps in Config.ini. The
 * Settings helper writes a fresh Config.ini in a temporary folder, so every test starts with no
 * stored hash. Tests that only need some stored password hash it with few iterations. Hash strings
 * hold a scheme, an iteration count and two further fields, all separated by "$". The cases cover
 * the built-in password, rehashing of weaker hashes on a right entry and the refusal of malformed
 * hashes.
 */
#include "TempDataFolder.h"
#include "WidgetLookup.h"
#include "common/Clock.h"
#include "logging/SyncLog.h"
#include "logwindow/LogPassword.h"
#include "logwindow/LogPasswordDialog.h"
#include "logwindow/SyncLogWindow.h"
#include "settings/PlannerSettings.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace dw;
using dw::test::Child;
using dw::test::TempDataFolder;

namespace {

// The build's password; only the test programs get it in the clear.
QString BuiltInPassword()
{
    // The macro is supplied by the build for the test programs. The tests never spell the password
    // out.
    return QStringLiteral(DESKWEEK_TEST_LOG_PASSWORD);
}

// The planner hashes with LogPassword::kIterations; tests that are about
// something else hash with this many, to stay quick.
constexpr int kQuickIterations = 1000;
// A strength above the 20,000 iterations of older builds.
constexpr int kStronger = 50000;

// The memo of the log window, where its lines show.
QPlainTextEdit* Memo(const SyncLogWindow& window)
{
    // The memo is looked up under the object name "Log".
    return Child<QPlainTextEdit>(window, "Log");
}

// Config.ini in a private data folder.
struct Settings
{
    // WriteNewFile creates a default Config.ini before PlannerSettings opens it. Each test
    // therefore begins with no LogPasswordHash entry, which builtInPasswordIsHashedOnFirstUse
    // checks directly.
    Settings()
    {
        PlannerSettings::WriteNewFile(data.file("Config.ini"), Clock::now());
        settings = std::make_unique<PlannerSettings>(data.file("Config.ini"));
    }
    // Stores the build's password as a quick hash.
    void storeQuickBuiltInHash() const
    {
        // Tests that store this hash also give their dialog or LogPassword the same
        // kQuickIterations. A right entry then finds the hash current and does not spend time
        // rehashing it at full strength.
        settings->SetLogPasswordHash(
            LogPassword::MakeHash(BuiltInPassword(), "quick-salt", kQuickIterations));
    }
    // data is declared before settings, so the folder exists when the constructor writes
    // Config.ini. Members are destroyed in reverse order, so the folder also outlives the
    // PlannerSettings.
    TempDataFolder data;
    std::unique_ptr<PlannerSettings> settings;
};

} // namespace

class TestSyncLogWindow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Clock::reset(); }

    // SyncLog starts with the single line "Log", and Log() prefixes each entry with the time as
    // "dd.MM.yyyy hh:mm:ss: ". 200 entries fill it to 201 lines. After that, each new entry drops
    // the oldest line: first "Log", then "1".
    void logKeepsAtMost201Lines()
    {
        Clock::pin(QDateTime(QDate(2021, 3, 5), QTime(14, 5, 9)));
        SyncLog log;
        QCOMPARE(log.lines(), QStringList{"Log"});
        for (int i = 1; i <= 200; ++i)
            log.Log(QString::number(i));
        QCOMPARE(log.lines().size(), 201);
        QCOMPARE(log.lines().constFirst(), QStringLiteral("Log"));
        QCOMPARE(log.lines().constLast(), QStringLiteral("05.03.2021 14:05:09: 200"));
        // The 201st line the client writes takes the place of "Log".
        log.Log(QStringLiteral("201"));
        QCOMPARE(log.lines().size(), 201);
        QCOMPARE(log.lines().constFirst(), QStringLiteral("05.03.2021 14:05:09: 1"));
        log.Log(QStringLiteral("202"));
        QCOMPARE(log.lines().size(), 201);
        QCOMPARE(log.lines().constFirst(), QStringLiteral("05.03.2021 14:05:09: 2"));
    }

    void lineBreaksStayInOneLine()
    {
        SyncLog log;
        // Embedded CR and LF are written as the two-character escapes \r and \n. One entry
        // therefore never spans several lines of the log.
        log.Log(QStringLiteral("TDWSocket.UpdateDay | <p>a</p>\r\n<p>b</p>\n"));
        QVERIFY(log.lines().constLast().endsWith("<p>a</p>\\r\\n<p>b</p>\\n"));
    }

    void windowShowsTheLines()
    {
        SyncLogWindow window;
        // The title and the 600 by 520 size are set by the window itself.
        QCOMPARE(window.windowTitle(), QStringLiteral("fmSocket"));
        QCOMPARE(window.size(), QSize(600, 520));
        const QPlainTextEdit* memo = Memo(window);
        QCOMPARE(memo->toPlainText(), QStringLiteral("Log"));
        for (int i = 1; i <= 205; ++i)
            window.log().Log(QStringLiteral("line %1").arg(i));
        QCOMPARE(memo->document()->blockCount(), 201);
        QCOMPARE(memo->toPlainText(), window.log().lines().join('\n'));
        QVERIFY(window.log().lines().constFirst().endsWith("line 5"));
        QVERIFY(memo->isReadOnly());
    }

    void passwordDialog_data()
    {
        // Whitespace and control characters around the typed text are ignored. Letter case and
        // inner spaces are not, and an empty entry never matches.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        const QString password = BuiltInPassword();
        QTest::newRow("exact") << password << true;
        QTest::newRow("spaces around") << " " + password + " " << true;
        QTest::newRow("tab and control character around") << "\t" + password + "\x01" << true;
        QTest::newRow("other letter case") << password.toUpper() << false;
        QTest::newRow("space inside") << password.left(2) + " " + password.mid(2) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void passwordDialog()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        Settings s;
        s.storeQuickBuiltInHash();
        SyncLogWindow window;
        // A line written before the dialog opens must appear in the memo once the window is shown,
        // as the accepted branch checks.
        window.log().Log(QStringLiteral("written before"));
        LogPasswordDialog dialog(*s.settings, window);
        // This matches the count of storeQuickBuiltInHash, so checking a right entry stays fast
        // and leaves the stored hash as it is.
        dialog.setPasswordIterations(kQuickIterations);
        QStringList messages;
        // Messages are collected here, so the test can read what the dialog reported.
        dialog.setMessageFunction([&](const QString& text) { messages.append(text); });
        auto* password = Child<QLineEdit>(dialog, "edPass");
        auto* ok = Child<QPushButton>(dialog, "btOK");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Авторизация"));
        QCOMPARE(password->placeholderText(), QStringLiteral("Введите пароль"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(ok->text(), QStringLiteral("ОК"));
        QCOMPARE(Child<QPushButton>(dialog, "Button1")->text(), QStringLiteral("Отмена"));

        dialog.show();
        password->setText(typed);
        // On a match, the dialog accepts, hides and shows the log window. On a miss, it reports
        // one message, stays open with the typed text in place, and the window stays hidden.
        QTest::mouseClick(ok, Qt::LeftButton);
        if (accepted) {
            QVERIFY(messages.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(!dialog.isVisible());
            QVERIFY(window.isVisible());
            QCOMPARE(Memo(window)->toPlainText(), window.log().lines().join('\n'));
        } else {
            QCOMPARE(messages, QStringList{"Не верный пароль!"});
            QVERIFY(dialog.isVisible());
            QCOMPARE(password->text(), typed); // left for the user to correct
            QVERIFY(!window.isVisible());
        }
    }

    void enterActsAsOk()
    {
        Settings s;
        s.storeQuickBuiltInHash();
        SyncLogWindow window;
        LogPasswordDialog dialog(*s.settings, window);
        dialog.setPasswordIterations(kQuickIterations);
        QStringList messages;
        dialog.setMessageFunction([&](const QString& text) { messages.append(text); });
        dialog.show();
        auto* password = Child<QLineEdit>(dialog, "edPass");
        // Return in the password field acts as the OK button. The field still holds "wrong", so
        // the key is not inserted as text.
        QTest::keyClicks(password, QStringLiteral("wrong"));
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(password->text(), QStringLiteral("wrong")); // nothing inserted
        QVERIFY(dialog.isVisible());

        password->clear();
        QTest::keyClicks(password, BuiltInPassword());
        // Key_Enter works like Key_Return. The message count staying at 1 shows that no new error
        // was reported.
        QTest::keyClick(password, Qt::Key_Enter);
        QCOMPARE(messages.size(), 1);
        QVERIFY(window.isVisible());
        QVERIFY(!dialog.isVisible());

        // Closing the log only hides it; it can be shown again with its lines.
        window.log().Log(QStringLiteral("more"));
        // close() only hides the window. Showing it again must display every line, including
        // "more".
        window.close();
        QVERIFY(!window.isVisible());
        window.show();
        QCOMPARE(Memo(window)->toPlainText(), window.log().lines().join('\n'));
    }

    void cancelCloses()
    {
        Settings s;
        SyncLogWindow window;
        LogPasswordDialog dialog(*s.settings, window);
        dialog.show();
        // Button1 is Cancel. It rejects the dialog without checking the password, and the log
        // window stays hidden.
        QTest::mouseClick(Child<QPushButton>(dialog, "Button1"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QVERIFY(!window.isVisible());
    }

    // The dialog of the planner keeps the password at full strength.
    void dialogStoresTheStrongHash()
    {
        // No hash is stored and no iteration count is set, so the dialog runs at LogPassword's own
        // strength. Reading Config.ini through a second PlannerSettings shows that the hash
        // reached the file.
        Settings s;
        SyncLogWindow window;
        LogPasswordDialog dialog(*s.settings, window);
        dialog.show();
        Child<QLineEdit>(dialog, "edPass")->setText(BuiltInPassword());
        QTest::mouseClick(Child<QPushButton>(dialog, "btOK"), Qt::LeftButton);
        QVERIFY(window.isVisible());
        const QString stored = PlannerSettings(s.data.file("Config.ini")).LogPasswordHash();
        QVERIFY2(stored.startsWith(QStringLiteral("pbkdf2-sha256$600000$")), qPrintable(stored));
        QVERIFY(LogPassword::Verify(BuiltInPassword(), stored));
    }

    void passwordIsStoredHashed()
    {
        Settings s;
        // With no stored hash, the built-in password matches. After Set, only the new password
        // matches: the built-in one no longer does, and a change of letter case fails.
        LogPassword password(*s.settings, kQuickIterations);
        QVERIFY(password.Matches(BuiltInPassword()));
        password.Set(QStringLiteral("Новый пароль"));
        QVERIFY(password.Matches(QStringLiteral("Новый пароль")));
        QVERIFY(!password.Matches(QStringLiteral("новый пароль")));
        QVERIFY(!password.Matches(BuiltInPassword()));

        const QByteArray config = s.data.read("Config.ini");
        // The file holds only the hash with its scheme prefix, never the password's UTF-8 bytes.
        QVERIFY(config.contains("LogPasswordHash=pbkdf2-sha256$"));
        QVERIFY(!config.contains(QStringLiteral("Новый пароль").toUtf8()));
        // Read back from the file; the same password hashed again gets a new salt.
        PlannerSettings reread(s.data.file("Config.ini"));
        QVERIFY(LogPassword(reread, kQuickIterations).Matches(QStringLiteral("Новый пароль")));
        const QString first = reread.LogPasswordHash();
        // Setting the same password again gives a different hash string, so each Set draws a fresh
        // salt.
        password.Set(QStringLiteral("Новый пароль"));
        QVERIFY(s.settings->LogPasswordHash() != first);
    }

    // The program knows the build's password only as a digest; the first
    // right entry stores the password's own salted hash in Config.ini.
    void builtInPasswordIsHashedOnFirstUse()
    {
        const QString builtIn = BuiltInPassword();
        // BuiltInHash is already at 600000 iterations and does not contain the password's text.
        // IsCurrent with its default count accepts it.
        QVERIFY(!LogPassword::BuiltInHash().contains(builtIn));
        QVERIFY(LogPassword::BuiltInHash().startsWith(QStringLiteral("pbkdf2-sha256$600000$")));
        QVERIFY(LogPassword::IsCurrent(LogPassword::BuiltInHash()));
        QVERIFY(LogPassword::Verify(builtIn, LogPassword::BuiltInHash()));
        QVERIFY(!LogPassword::Verify(builtIn.toUpper(), LogPassword::BuiltInHash()));

        Settings s;
        LogPassword password(*s.settings);
        // A wrong entry writes nothing. Only the first right entry stores a salted hash, and a
        // LogPassword built on the reread file still matches after that.
        QVERIFY(!password.Matches(QStringLiteral("wrong")));
        QVERIFY(!s.data.read("Config.ini").contains("LogPasswordHash")); // nothing on a miss
        QVERIFY(password.Matches(builtIn));
        const QByteArray config = s.data.read("Config.ini");
        QVERIFY(config.contains("LogPasswordHash=pbkdf2-sha256$600000$"));
        QVERIFY(!config.contains(builtIn.toUtf8()));
        PlannerSettings reread(s.data.file("Config.ini"));
        QVERIFY(LogPassword::Verify(builtIn, reread.LogPasswordHash()));
        QVERIFY(LogPassword(reread).Matches(builtIn));
    }

    // A hash an older build wrote with fewer iterations still opens the log;
    // only a correct entry replaces it, with a hash of the current strength
    // (here a count above the older build's, to stay quick).
    void weakerHashIsReplacedOnRightEntry_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("rewritten");
        // Written by an older build (PBKDF2-SHA256, 20,000 iterations).
        const QString older = QStringLiteral("pbkdf2-sha256$20000$b2xkZXItYnVpbGQtc2FsdA==$"
                                             "oHAPlW+kJO6un8xTejHjZ5XGLYqUhHRK3MRSrzFhD1A=");
        const QString current =
            LogPassword::MakeHash(QStringLiteral(u"Старый пароль"), "current-salt", kStronger);
        // With a LogPassword of kStronger iterations, a right entry against the older
        // 20,000-iteration hash opens the log and rewrites the hash at 50,000. A wrong entry
        // leaves the hash as it is, and a hash already at 50,000 is never rewritten.
        QTest::newRow("older, right") << older << QStringLiteral(u"Старый пароль") << true << true;
        QTest::newRow("older, wrong")
            << older << QStringLiteral(u"старый пароль") << false << false;
        QTest::newRow("current, right")
            << current << QStringLiteral(u"Старый пароль") << true << false;
        QTest::newRow("current, wrong") << current << QStringLiteral("x") << false << false;
    }
    void weakerHashIsReplacedOnRightEntry()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        QFETCH(bool, rewritten);
        Settings s;
        // The hash is stored directly, then checked. Rereading the file shows whether Matches
        // wrote a new hash.
        s.settings->SetLogPasswordHash(stored);
        QCOMPARE(LogPassword(*s.settings, kStronger).Matches(typed), opens);

        PlannerSettings reread(s.data.file("Config.ini"));
        const QString now = reread.LogPasswordHash();
        QCOMPARE(now != stored, rewritten);
        if (rewritten) {
            // A rewritten hash carries the LogPassword's iteration count and still verifies the
            // typed text.
            QVERIFY(now.startsWith(QStringLiteral("pbkdf2-sha256$50000$")));
            QVERIFY(LogPassword::IsCurrent(now, kStronger));
            QVERIFY(LogPassword::Verify(typed, now));
        }
        // The password still opens the log, from the stored hash alone.
        QCOMPARE(LogPassword(reread, kStronger).Matches(QStringLiteral(u"Старый пароль")), true);
        // The right entry just above rewrites an older hash that a wrong entry left in place. The
        // reread hash is therefore current at kStronger in every row.
        QVERIFY(LogPassword::IsCurrent(reread.LogPasswordHash(), kStronger));
    }

    void unreadableHashOpensNothing_data()
    {
        QTest::addColumn<QString>("hash");
        // Each row must match nothing, whether through Matches or Verify: a clear-text value, a
        // foreign scheme, zero iterations, a digest that is too short, and an iteration count
        // beyond what is accepted.
        QTest::newRow("clear text") << BuiltInPassword();
        QTest::newRow("other scheme") << "md5$1$AAAA$BBBB";
        QTest::newRow("bad iterations") << "pbkdf2-sha256$0$c2FsdA==$" + QString(44, 'A');
        QTest::newRow("short hash") << "pbkdf2-sha256$10$c2FsdA==$AAAA";
        QTest::newRow("too many iterations")
            << "pbkdf2-sha256$2000000000$c2FsdA==$" + QString(44, 'A');
    }
    void unreadableHashOpensNothing()
    {
        QFETCH(QString, hash);
        Settings s;
        s.settings->SetLogPasswordHash(hash);
        QVERIFY(!LogPassword(*s.settings).Matches(BuiltInPassword()));
        QVERIFY(!LogPassword::Verify(BuiltInPassword(), hash));
    }

    void hashIsDeterministicForItsSalt()
    {
        // The same password, salt and count always give the same string. Changing the password's
        // case or the salt changes the result.
        const QString hash = LogPassword::MakeHash(QStringLiteral("p"), "salt-salt", 1000);
        QVERIFY(hash.startsWith("pbkdf2-sha256$1000$"));
        QCOMPARE(LogPassword::MakeHash(QStringLiteral("p"), "salt-salt", 1000), hash);
        QVERIFY(LogPassword::Verify(QStringLiteral("p"), hash));
        QVERIFY(!LogPassword::Verify(QStringLiteral("P"), hash));
        QVERIFY(LogPassword::MakeHash(QStringLiteral("p"), "other-salt", 1000) != hash);
    }
};

QTEST_MAIN(TestSyncLogWindow)
#include "TestSyncLogWindow.moc"
