// The updater against a real HTTPS server on loopback (Python's http.server
// behind ssl, with a certificate authority made by the openssl program for
// each run), and packages signed with a test key by openssl as a release is.
#include "TempDataFolder.h"
#include "updater/PackageSignature.h"
#include "updater/ReleaseFetcher.h"
#include "updater/UpdaterRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace dw::updater;
using dw::test::TempDataFolder;

namespace {

// Runs a program to its end; its standard output, or a failed test's reason.
QByteArray RunTool(const QString& program, const QStringList& arguments, bool* ok,
                   const QByteArray& input = {})
{
    // Standard input gets `input` and is then closed, so a tool that reads standard input to its
    // end can finish instead of waiting out the 60-second limit.
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    *ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
          process.exitCode() == 0;
    // A failing run logs the command and its standard error. Standard output is returned either
    // way, so callers must check `*ok` before trusting it.
    if (!*ok)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty file read
// the same.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, so a name such as "apps/x" works on a fresh root. The result is
// true only if every byte was written.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A certificate authority, the server's certificate for 127.0.0.1 signed by
// it, and two Ed25519 keys: the publisher's and a stranger's.
class Keys
{
public:
    // `run` does nothing once `ok` is false, so the first failing openssl step skips the rest and
    // `make` returns false. The steps run in order: the self-signed authority, the server key and
    // request, the extension file, the server certificate signed by the authority, the two Ed25519
    // keys, and finally the publisher's public key.
    bool make()
    {
        bool ok = true;
        auto run = [&](const QStringList& arguments) {
            if (ok)
                RunTool(QStringLiteral("openssl"), arguments, &ok);
        };
        // Each request makes a new P-256 key. -nodes leaves the private key unencrypted, so the
        // server script can load it without a passphrase.
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // A self-signed authority valid for two days. CA:TRUE and keyCertSign let it issue the
        // server certificate below.
        run(QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", file("ca.key"), "-out", caFile(), "-days", "2", "-subj",
                        "/CN=deskWeek test authority", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"});
        run(QStringList{"req"} + ec +
            QStringList{"-keyout", keyFile(), "-out", file("server.csr"), "-subj",
                        "/CN=127.0.0.1"});
        WriteFile(file("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                      "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // The authority signs the request using the extension file. -CAcreateserial writes a
        // serial file beside ca.pem in the same temporary folder.
        run({"x509", "-req", "-in", file("server.csr"), "-CA", caFile(), "-CAkey", file("ca.key"),
             "-CAcreateserial", "-out", certFile(), "-days", "2", "-extfile", file("server.ext")});
        // Both keys are made the same way; `sign` picks between them by file name.
        for (const char* name : {"publisher.pem", "stranger.pem"})
            run({"genpkey", "-algorithm", "ed25519", "-out", file(name)});
        if (!ok)
            return false;
        // The publisher's public key is exported as DER and kept in base64. initTestCase checks
        // that ParsePublisherKey turns this text into 32 bytes.
        const QByteArray der =
            RunTool(QStringLiteral("openssl"),
                    {"pkey", "-in", file("publisher.pem"), "-pubout", "-outform", "DER"}, &ok);
        // Keeps the publisher key text for `publisherKeyText()`, which `options()` parses for
        // every run of the updater.
        m_publisherKeyText = QString::fromLatin1(der.toBase64());
        return ok;
    }

    // The detached signature of `path` as the release is signed.
    QByteArray sign(const QString& path, const char* key = "publisher.pem") const
    {
        // -rawin signs the file's bytes directly, as Ed25519 requires. The signature goes to a
        // side file, which is read and then removed. The result is empty if openssl failed.
        bool ok = false;
        // The side file sits next to the signed file. For a served package, that means briefly
        // inside the server's apps folder.
        const QString out = path + ".signing";
        RunTool(QStringLiteral("openssl"),
                {"pkeyutl", "-sign", "-rawin", "-inkey", file(key), "-in", path, "-out", out}, &ok);
        const QByteArray signature = ReadFile(out);
        QFile::remove(out);
        return ok ? signature : QByteArray();
    }

    // All paths point into `m_dir`, so every key and certificate disappears with the Keys object.
    QString file(const QString& name) const { return m_dir.filePath(name); }
    QString caFile() const { return file("ca.pem"); }
    QString certFile() const { return file("server.pem"); }
    QString keyFile() const { return file("server.key"); }
    const QString& publisherKeyText() const { return m_publisherKeyText; }

private:
    // Owns every file `make` writes; it lives as long as the TestUpdater that holds it.
    QTemporaryDir m_dir;
    QString m_publisherKeyText;
};

// The update server with its folder "apps" under `root`.
class UpdateServer
{
public:
    // Silent mode passes only --silent, with no root, certificate or key; the time-out test uses
    // it for a server that never answers. Either way, the constructor reads standard output until
    // a "PORT n" line arrives.
    explicit UpdateServer(const Keys& keys, bool silent = false)
    {
        QStringList arguments{QStringLiteral(UPDATE_SERVER_SCRIPT)};
        if (silent)
            arguments << "--silent";
        else
            arguments << "--root" << m_root.path() << "--cert" << keys.certFile() << "--key"
                      << keys.keyFile();
        // Keeping standard error apart means only the script's standard output is parsed for the
        // PORT and GET lines.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!m_process.waitForStarted())
            return;
        // Reads one line per wait, up to 10 s per wait. "PORT 43817" gives port 43817. If no such
        // line ever comes, the port stays 0 and `isRunning()` is false.
        while (m_port == 0 && m_process.waitForReadyRead(10000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT "))
                m_port = line.mid(5).toInt();
        }
    }
    // The server is killed and reaped before the members are destroyed, so the process is gone by
    // the time `m_root` deletes the folder it serves.
    ~UpdateServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool isRunning() const { return m_port != 0; }
    // The port is the one the script reported, and "/apps" matches the "apps" folder that `put`
    // writes into.
    QString base() const { return QStringLiteral("https://127.0.0.1:%1/apps").arg(m_port); }
    // Writes under root/apps, where the server finds it. Tests also place companion files here,
    // such as "Version.txt.status" and "deskweek_setup.deb.cut".
    void put(const QString& name, const QByteArray& bytes) const
    {
        WriteFile(m_root.filePath("apps/" + name), bytes);
    }
    // The on-disk path of a served file, used to sign it or remove it.
    QString path(const QString& name) const { return m_root.filePath("apps/" + name); }

    // The paths asked for so far.
    QStringList requests()
    {
        // Output is added to `m_output`, so each call returns every GET since the server started,
        // not just the new ones. The short wait catches a request line still on its way.
        m_process.waitForReadyRead(100);
        m_output += m_process.readAllStandardOutput();
        QStringList paths;
        // "GET /apps/Version.txt" becomes "/apps/Version.txt"; all other lines are skipped.
        for (const QByteArray& line : m_output.split('\n'))
            if (line.startsWith("GET "))
                paths << QString::fromUtf8(line.mid(4));
        return paths;
    }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};

// What the updater did outside itself.
struct Recorded
{
    // Texts passed to askToUpdate, in order.
    QStringList questions;
    // Texts passed to showMessage, in order.
    QStringList messages;
    QStringList steps; // "stop", "open <path>"
    // What askToUpdate returns; false simulates a user who declines.
    bool answer = true;

    // The lambdas capture `this`, so this Recorded must outlive the returned UpdaterUi.
    // stopPlanner and openPackage report success and leave their error strings untouched.
    UpdaterUi ui()
    {
        UpdaterUi ui;
        ui.askToUpdate = [this](const QString& question) {
            questions << question;
            return answer;
        };
        ui.showMessage = [this](const QString& message) { messages << message; };
        ui.stopPlanner = [this](QString*) {
            steps << "stop";
            return true;
        };
        ui.openPackage = [this](const QString& package, QString*) {
            steps << "open " + package;
            return true;
        };
        return ui;
    }
};

} // namespace

// All tests share one set of keys and one authority, made once in initTestCase. Each test starts
// its own server and data folder.
class TestUpdater : public QObject
{
    Q_OBJECT

private:
    Keys m_keys;
    // The test authority, given to the updater as an extra CA. Without it the server is not
    // trusted (see untrustedServerOffersNothing).
    QList<QSslCertificate> m_authority;

    // Run options: the parsed publisher key, a Temp folder inside the test's data folder, and the
    // test authority.
    UpdaterOptions options(const TempDataFolder& data) const
    {
        UpdaterOptions options;
        options.publisherKey = ParsePublisherKey(m_keys.publisherKeyText());
        options.tempFolder = data.file("Temp");
        options.extraCa = m_authority;
        return options;
    }

    // A release on the server: its number, the package and its signature.
    QByteArray publish(const UpdateServer& server, const QByteArray& version = "3.0.4\r\n")
    {
        // The package begins like an ar archive and is followed by 20000 numbers, about 110 KB. It
        // is the same on every call, so the signature and the comparisons match from test to test.
        QByteArray package("!<arch>\ndebian-binary   ");
        for (int i = 0; i < 20000; ++i)
            package += QByteArray::number(i * 7919 % 65521) + ' ';
        // "3.0.4" differs from the "3.0.3" the tests run as, so by default the updater offers the
        // release.
        server.put("Version.txt", version);
        server.put("deskweek_setup.deb", package);
        // Signed with the publisher's key over the exact bytes served.
        server.put("deskweek_setup.deb.sig", m_keys.sign(server.path("deskweek_setup.deb")));
        return package;
    }

private slots:
    // Every test depends on these steps: python3, the keys, exactly one authority certificate, and
    // a publisher key that parses to 32 bytes.
    void initTestCase()
    {
        QVERIFY2(QFile::exists("/usr/bin/python3"), "python3 is missing");
        QVERIFY2(m_keys.make(), "openssl could not make the test keys");
        m_authority = QSslCertificate::fromPath(m_keys.caFile());
        QCOMPARE(m_authority.size(), 1);
        QCOMPARE(ParsePublisherKey(m_keys.publisherKeyText()).size(), 32);
    }

    // The rows pin the rules down. Surrounding whitespace is trimmed and the text is compared as
    // is: older "3.0.2", "3.0.3A" and an empty body all differ from 3.0.3, so each is offered.
    // "3.0.4   \n" has 9 characters and is offered; "3.0.4    \n" has 10 and is refused. Any
    // status other than 200 means no offer.
    void versionDecidesTheOffer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("offer");
        QTest::newRow("same with line break") << QByteArray("3.0.3\r\n") << 200 << false;
        QTest::newRow("same with spaces") << QByteArray(" 3.0.3 ") << 200 << false;
        QTest::newRow("older") << QByteArray("3.0.2") << 200 << true;
        QTest::newRow("newer, nine characters") << QByteArray("3.0.4   \n") << 200 << true;
        QTest::newRow("ten characters") << QByteArray("3.0.4    \n") << 200 << false;
        QTest::newRow("ten characters, same number")
            << QByteArray("3.0.3\r\n\r\n\n") << 200 << false;
        QTest::newRow("other letter case") << QByteArray("3.0.3A") << 200 << true;
        QTest::newRow("empty body") << QByteArray() << 200 << true;
        // Only a 200 answer is the release file; any other answer is an error
        // page or something else, never a version.
        QTest::newRow("status 404, short error page") << QByteArray("Error") << 404 << false;
        QTest::newRow("status 503, short error page") << QByteArray("Error") << 503 << false;
        QTest::newRow("status 500, other number") << QByteArray("3.0.9") << 500 << false;
        QTest::newRow("status 404, same number") << QByteArray("3.0.3") << 404 << false;
        QTest::newRow("status 203, other number") << QByteArray("3.0.9") << 203 << false;
        QTest::newRow("status 204, empty") << QByteArray() << 204 << false;
    }
    // A status file is written only for non-200 rows. Exactly one request, for Version.txt, shows
    // that the version check alone never touches the package.
    void versionDecidesTheOffer()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, offer);
        TempDataFolder data;
        UpdateServer server(m_keys);
        QVERIFY(server.isRunning());
        server.put("Version.txt", body);
        if (status != 200)
            server.put("Version.txt.status", QByteArray::number(status));
        UpdaterSettings settings;
        settings.tempFolder = data.file("Temp");
        settings.extraCa = m_authority;
        ReleaseFetcher updater(server.base(), "DeskWeek", "3.0.3", settings);
        QCOMPARE(updater.IsNeedToUpate(), offer);
        QCOMPARE(server.requests(), QStringList{"/apps/Version.txt"});
    }

    // An error page ends the run quietly: no question, no download, one line
    // in the error log saying why.
    void errorPageIsLoggedAndOffersNothing()
    {
        TempDataFolder data;
        UpdateServer server(m_keys);
        // The release is published first, so a package is there to fetch; the run must still fetch
        // nothing after the 503.
        publish(server);
        server.put("Version.txt", "Error");
        server.put("Version.txt.status", "503");
        Recorded recorded;
        QCOMPARE(RunUpdater({server.base(), "DeskWeek", "3.0.3"}, options(data), recorded.ui()),
                 UpdateOutcome::NoOffer);
        QVERIFY(recorded.questions.isEmpty());
        QVERIFY(recorded.messages.isEmpty());
        QVERIFY(recorded.steps.isEmpty());
        QCOMPARE(server.requests(), QStringList{"/apps/Version.txt"});
        // The log line must name the stage ("Version check") and the HTTP status.
        const QByteArray log = data.read("ErrLog.txt");
        QVERIFY2(log.contains("Updater: Version check: ") && log.contains("HTTP status 503"),
                 log.constData());
    }

    // Verification stays on: a server whose authority the updater does not
    // know is no server, and no release is offered.
    void untrustedServerOffersNothing()
    {
        TempDataFolder data;
        UpdateServer server(m_keys);
        server.put("Version.txt", "9.9.9");
        // No extraCa is set, so the server's authority is unknown. "9.9.9" would otherwise be
        // offered.
        UpdaterSettings settings;
        settings.tempFolder = data.file("Temp");
        ReleaseFetcher updater(server.base(), "DeskWeek", "3.0.3", settings);
        QVERIFY(!updater.IsNeedToUpate());
    }

    void acceptedUpdateIsDownloadedCheckedAndHandedOver()
    {
        TempDataFolder data;
        UpdateServer server(m_keys);
        const QByteArray package = publish(server);
        QVERIFY(QDir().mkpath(data.file("Temp")));
        // A stale file under the local package name, so the test can show it gets overwritten.
        data.write("Temp/DeskWeek_Setup.deb", "an older download");
        Recorded recorded;
        const UpdateOutcome outcome =
            RunUpdater({server.base(), "DeskWeek", "3.0.3"}, options(data), recorded.ui());
        QCOMPARE(outcome, UpdateOutcome::Handed);
        QCOMPARE(recorded.questions, QStringList{QStringLiteral(
                                         u"DeskWeek: Доступна новая версия DeskWeek, обновить?")});
        // The order of requests is fixed: the version, then the package, then its signature.
        QCOMPARE(server.requests(), QStringList({"/apps/Version.txt", "/apps/deskweek_setup.deb",
                                                 "/apps/deskweek_setup.deb.sig"}));
        // Saved under the name as given, letter case kept, replacing the old one.
        const QString saved = data.file("Temp/DeskWeek_Setup.deb");
        QCOMPARE(ReadFile(saved), package);
        // The planner is stopped before the package is opened, and the package opened is the saved
        // local file.
        QCOMPARE(recorded.steps, QStringList({"stop", "open " + saved}));
        QVERIFY(recorded.messages.isEmpty());
    }

    void theAddressIsLowerCasedForThePackageOnly()
    {
        TempDataFolder data;
        UpdateServer server(m_keys);
        UpdaterSettings settings;
        settings.tempFolder = data.file("Temp");
        // Only the base path is written with a capital letter; the server is never asked anything
        // here.
        ReleaseFetcher updater(server.base().replace("/apps", "/Apps"), "DeskWeek", "3.0.3",
                               settings);
        QCOMPARE(updater.versionUrl().path(), QStringLiteral("/Apps/Version.txt"));
        QCOMPARE(updater.packageUrl().path(), QStringLiteral("/apps/deskweek_setup.deb"));
        QCOMPARE(updater.signatureUrl().path(), QStringLiteral("/apps/deskweek_setup.deb.sig"));
        // The local name keeps the letter case given ("DeskWeek"), even though the package URL is
        // lower-cased.
        QCOMPARE(updater.localPackagePath(), data.file("Temp/DeskWeek_Setup.deb"));
    }

    void declinedUpdateDownloadsNothing()
    {
        TempDataFolder data;
        UpdateServer server(m_keys);
        publish(server);
        Recorded recorded;
        recorded.answer = false;
        QCOMPARE(RunUpdater({server.base(), "DeskWeek", "3.0.3"}, options(data), recorded.ui()),
                 UpdateOutcome::Declined);
        // Declining stops everything after the version check: no package request and no file in
        // Temp.
        QCOMPARE(server.requests(), QStringList{"/apps/Version.txt"});
        QVERIFY(recorded.steps.isEmpty());
        QVERIFY(!QFileInfo::exists(data.file("Temp/DeskWeek_Setup.deb")));
    }

    // Whatever is wrong with the download, it is never handed to the
    // installer, the planner keeps running, and the user is told.
    void faultyDownloadIsNeverRun_data()
    {
        // Failures that come after a successful download end in SignatureRefused. A missing file
        // or a cut-off transfer ends in DownloadFailed. An empty signature file downloads, so its
        // case is refused rather than failed.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<UpdateOutcome>("outcome");
        QTest::newRow("signature of other bytes")
            << "other bytes" << UpdateOutcome::SignatureRefused;
        QTest::newRow("signed by a stranger") << "stranger" << UpdateOutcome::SignatureRefused;
        QTest::newRow("truncated on the server") << "truncated" << UpdateOutcome::SignatureRefused;
        QTest::newRow("cut off in transfer") << "cut" << UpdateOutcome::DownloadFailed;
        QTest::newRow("no signature") << "unsigned" << UpdateOutcome::DownloadFailed;
        QTest::newRow("empty signature") << "empty signature" << UpdateOutcome::SignatureRefused;
        QTest::newRow("no package") << "no package" << UpdateOutcome::DownloadFailed;
        QTest::newRow("no key built in") << "no key" << UpdateOutcome::SignatureRefused;
    }
    void faultyDownloadIsNeverRun()
    {
        QFETCH(QString, fault);
        QFETCH(UpdateOutcome, outcome);
        TempDataFolder data;
        UpdateServer server(m_keys);
        const QByteArray package = publish(server);
        UpdaterOptions settings = options(data);
        const QString served = server.path("deskweek_setup.deb");
        if (fault == "other bytes") {
            // The signature is valid for the package plus one byte, so it cannot match the bytes
            // actually served.
            server.put("other", package + "x");
            server.put("deskweek_setup.deb.sig", m_keys.sign(server.path("other")));
        } else if (fault == "stranger") {
            server.put("deskweek_setup.deb.sig", m_keys.sign(served, "stranger.pem"));
        } else if (fault == "truncated") {
            // The package shrinks by 100 bytes after it was signed, so the signature covers bytes
            // the server no longer sends.
            server.put("deskweek_setup.deb", package.left(package.size() - 100));
        } else if (fault == "cut") {
            // The marker file's name ties it to the package; this row expects DownloadFailed.
            server.put("deskweek_setup.deb.cut", "");
        } else if (fault == "unsigned") {
            QFile::remove(server.path("deskweek_setup.deb.sig"));
        } else if (fault == "empty signature") {
            server.put("deskweek_setup.deb.sig", "");
        } else if (fault == "no package") {
            QFile::remove(served);
        } else if (fault == "no key") {
            // An empty publisher key: the download still happens, but no signature can be
            // accepted.
            settings.publisherKey.clear();
        }
        Recorded recorded;
        QCOMPARE(RunUpdater({server.base(), "DeskWeek", "3.0.3"}, settings, recorded.ui()),
                 outcome);
        // On failure, QVERIFY2 prints the recorded steps, showing what would have been run.
        QVERIFY2(recorded.steps.isEmpty(), qPrintable(recorded.steps.join(", ")));
        // Every fault produces the same single message to the user.
        QCOMPARE(recorded.messages,
                 QStringList{QStringLiteral(u"DeskWeek: Не удалось загрузить обновления")});
        // Nothing is left at the local package path after any of these faults.
        QVERIFY(!QFileInfo::exists(data.file("Temp/DeskWeek_Setup.deb")));
        QVERIFY(data.read("ErrLog.txt").contains("Updater: "));
    }

    void packageTheInstallerCannotTakeIsReported()
    {
        TempDataFolder data;
        UpdateServer server(m_keys);
        publish(server);
        Recorded recorded;
        UpdaterUi ui = recorded.ui();
        // Only openPackage is replaced, and it fails with "no installer"; stopPlanner still comes
        // from `recorded`.
        ui.openPackage = [](const QString&, QString* error) {
            *error = "no installer";
            return false;
        };
        QCOMPARE(RunUpdater({server.base(), "DeskWeek", "3.0.3"}, options(data), ui),
                 UpdateOutcome::OpenFailed);
        // The user sees OpenFailedText for the local path, while the installer's own error text
        // goes only to the log.
        QCOMPARE(recorded.messages,
                 QStringList{OpenFailedText(data.file("Temp/DeskWeek_Setup.deb"))});
        QVERIFY(data.read("ErrLog.txt").contains("no installer"));
    }

    void badCommandLineAsksNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The rows cover a non-https address, two or four words instead of three, a name
        // containing a path, and an empty name.
        QTest::newRow("plain http") << QStringList{"http://127.0.0.1:1/apps", "DeskWeek", "3.0.3"};
        QTest::newRow("two words") << QStringList{"https://127.0.0.1:1/apps", "DeskWeek"};
        QTest::newRow("four words")
            << QStringList{"https://127.0.0.1:1/apps", "DeskWeek", "3.0.3", "x"};
        QTest::newRow("name with a path")
            << QStringList{"https://127.0.0.1:1/apps", "../DeskWeek", "3.0.3"};
        QTest::newRow("empty name") << QStringList{"https://127.0.0.1:1/apps", "", "3.0.3"};
    }
    void badCommandLineAsksNothing()
    {
        QFETCH(QStringList, arguments);
        TempDataFolder data;
        Recorded recorded;
        // No server is started; each of these command lines is rejected before the user is asked
        // anything.
        QCOMPARE(RunUpdater(arguments, options(data), recorded.ui()), UpdateOutcome::BadArguments);
        QVERIFY(recorded.questions.isEmpty());
        QVERIFY(data.read("ErrLog.txt").contains("Updater: "));
    }

    void publisherKeyForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // The 32-byte key from the RFC 8032 case also used by signatureCheckKnownAnswer.
        const QByteArray raw =
            QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
        // Hex digits are accepted in either case, and surrounding whitespace is ignored.
        QTest::newRow("hex") << QString::fromLatin1(raw.toHex()) << true;
        QTest::newRow("hex, upper case, spaces around")
            << " " + QString::fromLatin1(raw.toHex().toUpper()) + "\n"
            << true;
        QTest::newRow("base64") << QString::fromLatin1(raw.toBase64()) << true;
        // A fixed 12-byte DER prefix followed by the raw key; the "other DER header" row changes
        // one byte of it and must be refused.
        QTest::newRow("DER in base64")
            << QString::fromLatin1(
                   QByteArray(QByteArray::fromHex("302a300506032b6570032100") + raw).toBase64())
            << true;
        QTest::newRow("empty") << QString() << false;
        // Both a 31-byte key and an odd count of hex digits are refused, giving an empty result.
        QTest::newRow("31 bytes") << QString::fromLatin1(raw.left(31).toBase64()) << false;
        QTest::newRow("63 hex digits") << QString::fromLatin1(raw.toHex().left(63)) << false;
        QTest::newRow("other DER header")
            << QString::fromLatin1(
                   QByteArray(QByteArray::fromHex("302a300506032b6571032100") + raw).toBase64())
            << false;
    }
    void publisherKeyForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const QByteArray key = ParsePublisherKey(text);
        // An accepted form yields exactly 32 bytes, the same raw key every time; a refused form
        // yields none.
        QCOMPARE(key.size(), accepted ? 32 : 0);
        if (accepted)
            QCOMPARE(
                key.toHex(),
                QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    }

    // The known answer of RFC 8032 (test 1, empty message) and the same
    // signature on one more byte.
    void signatureCheckKnownAnswer()
    {
        const QByteArray key =
            QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
        const QByteArray signature = QByteArray::fromHex(
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
            "701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QString error;
        // The known answer verifies over the empty message; `error` explains a failure if there is
        // one.
        QVERIFY2(VerifyPackageSignature({}, signature, key, &error), qPrintable(error));
        // The same signature fails for the one-byte message "x".
        QVERIFY(!VerifyPackageSignature("x", signature, key, &error));
        QByteArray flipped = signature;
        // Flips the lowest bit of byte 10, which must break verification.
        flipped[10] = char(flipped[10] ^ 1);
        QVERIFY(!VerifyPackageSignature({}, flipped, key, &error));
        // A 63-byte signature is refused because of its length.
        QVERIFY(!VerifyPackageSignature({}, signature.left(63), key, &error));
    }

    // The real program: a server that never answers ends it within its
    // time-out, silently (a message box would keep it open here).
    void programEndsSilentlyWhenTheServerDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("silent");
        // "server silent" starts the script with --silent; "same release" serves "3.0.3", which
        // needs no update.
        QTest::newRow("server silent") << true;
        QTest::newRow("same release") << false;
    }
    void programEndsSilentlyWhenTheServerDoesNotAnswer()
    {
        QFETCH(bool, silent);
        TempDataFolder data;
        UpdateServer server(m_keys, silent);
        QVERIFY(server.isRunning());
        if (!silent)
            server.put("Version.txt", "3.0.3\n");
        QProcess updater;
        // AppData sends the program's data folder into the test folder, and
        // DESKWEEK_UPDATE_CA_FILE lets it trust the test authority.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("AppData", data.appData());
        env.insert("DESKWEEK_UPDATE_CA_FILE", m_keys.caFile());
        updater.setProcessEnvironment(env);
        QElapsedTimer took;
        took.start();
        updater.start(QStringLiteral(UPDATER_BIN), {server.base(), "DeskWeek", "3.0.3"});
        // The program must exit normally with code 0 within 40 s; the time it took goes to the
        // test log.
        QVERIFY(updater.waitForFinished(40000));
        QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
        QCOMPARE(updater.exitCode(), 0);
        qInfo("ended after %lld ms", took.elapsed());
        // Only the answering server is expected to have logged the single version request.
        if (!silent)
            QCOMPARE(server.requests(), QStringList{"/apps/Version.txt"});
        // The program did not create a Temp folder in its data folder.
        QVERIFY(!QFileInfo::exists(data.file("Temp")));
    }
};

// The test runs without a GUI; Recorded stands in for every user interaction.
QTEST_GUILESS_MAIN(TestUpdater)
#include "TestUpdater.moc"
