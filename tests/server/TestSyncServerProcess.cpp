// The real deskweek-sync program as a child process: its command line, the
// account command, a clean stop on SIGTERM and data kept across a restart.
#include "HaproxyProcess.h"
#include "PostgresCluster.h"
#include "ServerTestSupport.h"
#include "common/DayKey.h"
#include "sync/WireRequests.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

using namespace dw;
using namespace dw::test;
namespace wire = dw::wire;

namespace {

// Path of the server program, fixed at build time through the DESKWEEK_SYNC_EXE macro; every child
// process started in this file runs it, except the openssl runs of TestAuthority.
const QString kProgram = QStringLiteral(DESKWEEK_SYNC_EXE);
// The bound, 10 seconds, on each wait for a child process, a socket or a log line here; only the
// openssl runs get a longer one.
constexpr int kWaitMs = 10000;

// What one finished run of the program gave back; when the run did not end in time or ended by a
// signal, exitCode stays -1 and both outputs stay empty, so any comparison with an expected code
// 0, 1, 2 or 3 fails.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end, with `input` on its standard input.
Run RunProgram(const QStringList& arguments, const QByteArray& input = {})
{
    // The input is written and the write channel closed before waiting, so a program that reads
    // its standard input sees end of file; with no input it sees end of file at once, which is the
    // empty-input case of the check-account test.
    QProcess process;
    process.start(kProgram, arguments);
    process.write(input);
    process.closeWriteChannel();
    Run run;
    // A time-out or a crash leaves the default Run, exit code -1 with no output read.
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A running server on a free loopback port.
class ServerProcess
{
public:
    // Port 0 lets the system pick a free port; the chosen one is learnt from the server's own
    // "listening on ... port N" log line. The extra options in `more` come after the base ones, so
    // TLS files, limits or database options can be added.
    explicit ServerProcess(const QString& dataFolder, const QStringList& more = {})
    {
        // Under AddressSanitizer freed memory waits in a quarantine of 256 MiB
        // by default; a small one keeps the resident size close to what the
        // server really holds.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // An existing value is kept and the quarantine setting joined with a colon:
        // "detect_leaks=1" becomes "detect_leaks=1:quarantine_size_mb=8", while an empty value
        // becomes just "quarantine_size_mb=8".
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           sanitizer + (sanitizer.isEmpty() ? "" : ":") +
                               QStringLiteral("quarantine_size_mb=8"));
        m_process.setProcessEnvironment(environment);
        m_process.start(kProgram,
                        QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--port"), QStringLiteral("0"),
                                    QStringLiteral("--data-dir"), dataFolder} +
                            more);
        // Static so the pattern is built once; group 1 holds only the digits after "port ".
        static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
        // Failing to start leaves port() at 0, which the tests check.
        [[maybe_unused]] const bool started = QTest::qWaitFor(
            [&] {
                // Every byte read from standard error is kept in m_log, so later log() calls see
                // the startup lines as well as newer ones.
                m_log += m_process.readAllStandardError();
                const auto match = listening.match(QString::fromUtf8(m_log));
                if (match.hasMatch())
                    m_port = quint16(match.captured(1).toUInt());
                // The wait ends as soon as a port is known or the process has ended, for example
                // after a startup error, instead of running the full kWaitMs.
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            kWaitMs);
    }
    // A server still running is killed with SIGKILL, so a test that fails midway leaves no process
    // behind; tests that want a clean stop call stop() first, after which the process is
    // NotRunning and nothing is done here.
    ~ServerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    quint16 port() const { return m_port; }
    // The client is returned even when it did not open; the warning only helps reading the failure
    // that the caller's own checks then report.
    std::unique_ptr<TestClient> connect() const
    {
        auto client = std::make_unique<TestClient>(m_port);
        if (!client->waitOpen())
            qWarning("cannot connect to the server on port %d", int(m_port));
        return client;
    }
    // Sends SIGTERM and waits for the end; true for a normal exit with code 0.
    bool stop()
    {
        // On Unix QProcess::terminate sends SIGTERM, which is the stop the tests check for a clean
        // exit.
        m_process.terminate();
        const bool ended = m_process.waitForFinished(kWaitMs);
        // Standard error is drained after the end, so lines written during shutdown, such as the
        // one containing "stopped", are in m_log.
        m_log += m_process.readAllStandardError();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // Sends SIGHUP and waits for the server to tell what it did with it.
    bool hangUp(const QString& answer)
    {
        // The answer is counted before the signal, so a line left by an earlier SIGHUP is not
        // mistaken for this one: with one earlier reload, before is 1 and the wait ends when a
        // second line appears.
        const qsizetype before = log().count(answer);
        ::kill(pid_t(m_process.processId()), SIGHUP);
        // Runs the event loop while polling, unlike waitForLogWithoutEvents.
        return QTest::qWaitFor(
            [&] {
                m_log += m_process.readAllStandardError();
                return log().count(answer) > before;
            },
            kWaitMs);
    }
    // Waits for a log line without running the event loop, so that the
    // caller's own sockets are not read meanwhile.
    bool waitForLogWithoutEvents(const QString& text)
    {
        // Makes waitForReadyRead wait on standard error, the channel the log comes from.
        m_process.setReadChannel(QProcess::StandardError);
        QElapsedTimer clock;
        clock.start();
        while (!log().contains(text)) {
            if (clock.elapsed() > kWaitMs)
                return false;
            // Each round blocks at most 100 ms; the clock check above ends the loop after kWaitMs
            // even when no output arrives.
            m_process.waitForReadyRead(100);
        }
        return true;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    // Not const because each call drains standard error into m_log; the returned text only grows.
    QString log()
    {
        m_log += m_process.readAllStandardError();
        return QString::fromUtf8(m_log);
    }
    // Resident memory now and at its highest so far, in KiB (0 when unknown).
    qint64 residentKiB() const { return StatusField("VmRSS:"); }
    qint64 peakResidentKiB() const { return StatusField("VmHWM:"); }

private:
    // Reads the Linux file /proc/<pid>/status and takes the number after the field name: for a
    // line "VmRSS:     12345 kB" the part after the name is trimmed to "12345 kB", split at the
    // space, and 12345 returned. Gives 0 when the file cannot be opened, for example once the
    // process is gone, or when no line starts with the name.
    qint64 StatusField(const QByteArray& name) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith(name))
                return line.mid(name.size()).trimmed().split(' ').constFirst().toLongLong();
        }
        return 0;
    }

    // The server child process; its standard error is read only through m_log.
    QProcess m_process;
    // All standard error read so far, as raw UTF-8 bytes.
    QByteArray m_log;
    // Stays 0 until the listening line is seen; tests treat 0 as a failed start.
    quint16 m_port = 0;
};

// Certificates made for the test with the openssl program: an authority of
// its own and server certificates for localhost it signs.
class TestAuthority
{
public:
    // Makes a self-signed authority with a P-256 key stored without a passphrase (-nodes), valid
    // 3650 days, in files "<name>-ca.pem" and "<name>-ca.key"; two authorities in one folder need
    // different names so their files do not overwrite each other. ok() is false when openssl fails
    // or cannot be started.
    explicit TestAuthority(const QString& folder, const QString& name) : m_folder(folder)
    {
        m_cert = path(name + QStringLiteral("-ca.pem"));
        m_key = path(name + QStringLiteral("-ca.key"));
        m_ok = OpenSsl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), m_key, QStringLiteral("-out"), m_cert,
                        QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=deskWeek test authority ") + name});
    }
    bool ok() const { return m_ok; }
    // A client configuration that trusts this authority only.
    QSslConfiguration trusted() const
    {
        // Starts from the default configuration and replaces its CA list, so system authorities
        // are not trusted, only the PEM certificates read from this authority's file.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(m_cert));
        return tls;
    }
    // Issues a certificate for localhost and 127.0.0.1 with a new key of the
    // given kind ("ec" or "rsa"); false when openssl fails.
    bool issue(const QString& certFile, const QString& keyFile, const QString& kind) const
    {
        // The request and extension files have fixed names in the folder, so each issue overwrites
        // those of the one before; issues run one after another.
        const QString request = path(QStringLiteral("request.csr"));
        const QString extensions = path(QStringLiteral("extensions.txt"));
        QFile ext(extensions);
        if (!ext.open(QIODevice::WriteOnly) ||
            ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0)
            return false;
        ext.close();
        // Any kind other than "rsa" gives a P-256 key.
        const QStringList key = kind == QLatin1String("rsa")
                                    ? QStringList{QStringLiteral("rsa:2048")}
                                    : QStringList{QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                                  QStringLiteral("ec_paramgen_curve:P-256")};
        // Two openssl runs: "req" makes the new key and a signing request, then "x509 -req" signs
        // the request with the authority's key; && skips the signing when the first run fails.
        // -CAcreateserial lets openssl make the serial file it needs next to the authority's
        // files.
        return OpenSsl(QStringList{QStringLiteral("req"), QStringLiteral("-newkey")} + key +
                       QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyFile,
                                   QStringLiteral("-out"), request, QStringLiteral("-subj"),
                                   QStringLiteral("/CN=localhost")}) &&
               OpenSsl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        request, QStringLiteral("-CA"), m_cert, QStringLiteral("-CAkey"), m_key,
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), certFile,
                        QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-extfile"),
                        extensions});
    }

private:
    QString path(const QString& name) const { return QDir(m_folder).filePath(name); }
    // Runs openssl found on the PATH, allowing 60 seconds rather than kWaitMs; true only for a
    // normal exit with code 0, and false when the program cannot start, since waitForFinished then
    // fails.
    static bool OpenSsl(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
               openssl.exitCode() == 0;
    }

    // Folder holding the authority's files and those made by issue.
    QString m_folder;
    // Path of the authority's certificate, the one trusted() reads.
    QString m_cert;
    // Path of the authority's private key, used to sign in issue.
    QString m_key;
    // Result of making the authority; false when openssl failed.
    bool m_ok = false;
};

// Runs the account command on the given data folder; the program prints the new key and a newline
// on standard output, and the key is returned without that newline. An empty string means a
// non-zero exit or output not ending in a newline; err, when given, receives standard error so
// callers can check that the log does not show the key.
QString CreateAccount(const QString& dataFolder, QByteArray* err = nullptr)
{
    const Run run =
        RunProgram({QStringLiteral("--data-dir"), dataFolder, QStringLiteral("--create-account")});
    if (err)
        *err = run.err;
    if (run.exitCode != 0 || !run.out.endsWith('\n'))
        return {};
    return QString::fromUtf8(run.out.chopped(1));
}

// A plain HTTP request to a server in another process; the whole answer,
// read until the server closes.
QByteArray HttpExchange(quint16 port, const QByteArray& request)
{
    // Blocking calls with no event loop: the answer is read until waitForReadyRead fails, when the
    // server closes or sends nothing for kWaitMs; the last readAll takes bytes that came with the
    // close. An empty result means no connection within kWaitMs.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kWaitMs))
        return {};
    socket.write(request);
    QByteArray answer;
    while (socket.waitForReadyRead(kWaitMs))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// Joins the contents of the regular files directly in the folder, not in subfolders since the
// iterator is not recursive; files that cannot be opened are left out. The tests search this for
// keys stored in clear text.
QByteArray AllFileBytes(const QString& folder)
{
    QByteArray bytes;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

} // namespace

// QTest runs the private slots in their order of declaration; each slot with the _data suffix
// gives the rows for the slot of the same name without it, which then runs once per row.
class TestSyncServerProcess : public QObject
{
    Q_OBJECT

private slots:
    void accountCommandPrintsOnlyAWorkingKey();
    void restartKeepsDataAndStopIsClean();
    void secondServerOnOneDatabaseIsRefused();
    void commandLineErrorsAreTold_data();
    void commandLineErrorsAreTold();
    void helpAndVersionArePrinted_data();
    void helpAndVersionArePrinted();
    void versionOpensNothing_data();
    void versionOpensNothing();
    void checkAccountAnswersByExitCode();
    void dataFolderAndFilesAreTheOwnersOnly();
    void hostileConnectionsAreClosedAndMemoryStaysBounded();
    void tlsFilesAreCheckedAtStart_data();
    void tlsFilesAreCheckedAtStart();
    void tlsClientGetsAnswers();
    void unfinishedTlsHandshakeIsClosed();
    void plainHttpOnTheTlsPortIsClosedQuietly();
    void connectionLimitsHoldDuringTheTlsHandshake();
    void tlsClientThatDoesNotReadIsClosed();
    void clientThatDoesNotTrustTheServerSendsNothing();
    void hangUpReloadsTheCertificate();
    void tlsBehindHaproxyWithProxyHeaders_data();
    void tlsBehindHaproxyWithProxyHeaders();
    void healthFollowsThePostgresDatabase();

private:
    // Two authorities and a certificate of each in a folder of the test case.
    bool makeCertificates();
    // "" when a client trusting the first authority connects and gets its
    // answer (GET_NOTE of an account without a note: STATUS 7); else why not.
    QString servesATrustedClient(quint16 port, const QString& key);
    // The options that serve with the first authority's certificate.
    QStringList tlsOptions() const
    {
        // Certificate and key signed by the first authority, both with an EC key.
        return {QStringLiteral("--tls-cert"), m_cert, QStringLiteral("--tls-key"), m_key};
    }

    // One temporary folder for the whole test object, so certificates made by the first TLS case
    // serve all later ones; it is removed when the object is destroyed.
    QTemporaryDir m_tlsDir;
    // Null until makeCertificates first runs; issues the EC server certificate.
    std::unique_ptr<TestAuthority> m_authority;
    // The second authority, which issues the RSA certificate used for reloads and mismatched
    // pairs.
    std::unique_ptr<TestAuthority> m_nextAuthority;
    // Paths in m_tlsDir set by makeCertificates: server.pem and server.key from the first
    // authority, next-server.pem and next-server.key from the second.
    QString m_cert, m_key, m_nextCert, m_nextKey;
};

QString TestSyncServerProcess::servesATrustedClient(quint16 port, const QString& key)
{
    // Trusting only the first authority, this client opens only when the server presents a
    // certificate signed by it.
    TestClient client(port, m_authority->trusted());
    if (!client.waitOpen())
        return QStringLiteral("no connection: ") + client.socket().errorString();
    const QByteArray answer = client.ask(wire::BuildQueryRequest(wire::action::GetNote, key));
    // value gives -1 when the answer holds no STATUS, which also makes the answer part of the
    // returned reason.
    if (ParseJson(answer).value("STATUS", -1) != 7)
        return QStringLiteral("answered ") + QString::fromUtf8(answer);
    return {};
}

bool TestSyncServerProcess::makeCertificates()
{
    // Later calls reuse the authorities made by the first call and run openssl no more.
    if (m_authority)
        return m_authority->ok() && m_nextAuthority->ok();
    const auto file = [this](const char* name) { return m_tlsDir.filePath(QLatin1String(name)); };
    // Both authorities share the folder, so their names "first" and "next" keep their files apart:
    // first-ca.pem and next-ca.pem.
    m_authority = std::make_unique<TestAuthority>(m_tlsDir.path(), QStringLiteral("first"));
    m_nextAuthority = std::make_unique<TestAuthority>(m_tlsDir.path(), QStringLiteral("next"));
    m_cert = file("server.pem");
    m_key = file("server.key");
    m_nextCert = file("next-server.pem");
    m_nextKey = file("next-server.key");
    // The two server certificates have keys of different kinds, so pairing server.pem with
    // next-server.key is a mismatch the server must notice.
    return m_authority->ok() && m_nextAuthority->ok() &&
           m_authority->issue(m_cert, m_key, QStringLiteral("ec")) &&
           m_nextAuthority->issue(m_nextCert, m_nextKey, QStringLiteral("rsa"));
}

void TestSyncServerProcess::accountCommandPrintsOnlyAWorkingKey()
{
    QTemporaryDir dir;
    // The folder "new/data" does not exist yet, so the account command must make it, parent folder
    // included.
    const QString data = dir.filePath(QStringLiteral("new/data"));
    QByteArray err;
    const QString first = CreateAccount(data, &err);
    // A key is exactly 32 lowercase hexadecimal characters.
    static const QRegularExpression keyForm(QStringLiteral("^[0-9a-f]{32}$"));
    QVERIFY2(keyForm.match(first).hasMatch(), qPrintable(first));
    QVERIFY(!err.contains(first.toUtf8())); // the log masks the key
    // A second account in the same folder gets a key of its own.
    const QString second = CreateAccount(data);
    QVERIFY(keyForm.match(second).hasMatch());
    QVERIFY(first != second);

    ServerProcess server(data);
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    const auto client = server.connect();
    // The answer is compared byte for byte, so field order and VERSION 1 are part of what is
    // checked.
    QCOMPARE(client->ask(wire::BuildSetDay(first, QDate(2021, 3, 10), QStringLiteral("x"))),
             QByteArray(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":1})"));
    // A key in the right form that was never created is refused with STATUS 3.
    const QByteArray stranger = client->ask(wire::BuildQueryRequest(
        wire::action::GetNote, QStringLiteral("0123456789abcdef0123456789abcdef")));
    QCOMPARE(ParseJson(stranger).value("STATUS", -1), 3);

    // An account made while the server runs is good at once.
    const QString third = CreateAccount(data);
    QVERIFY(keyForm.match(third).hasMatch());
    // GET_DAY for a date nothing was stored for, with the key made after the server started.
    const QByteArray answer =
        client->ask(wire::BuildQueryRequest(wire::action::GetDay, third, {}, QDate(2021, 3, 10)));
    QCOMPARE(ParseJson(answer).value("STATUS", -1), 7); // a valid key, nothing stored yet

    // The data files are read only after the server has ended.
    QVERIFY2(server.stop(), qPrintable(server.log()));
    const QByteArray files = AllFileBytes(data);
    QVERIFY(!files.isEmpty());
    // No key appears in clear text in any file of the data folder.
    for (const QString& key : {first, second, third})
        QVERIFY2(!files.contains(key.toUtf8()), "a key is stored in the clear");
    // The server's log does not show the key either, just as the account command's log does not.
    QVERIFY(!server.log().contains(first));
}

void TestSyncServerProcess::restartKeepsDataAndStopIsClean()
{
    QTemporaryDir dir;
    const QString data = dir.path();
    const QString key = CreateAccount(data);
    QVERIFY(!key.isEmpty());
    // Today's date, so the day lies in the week GET_CURRENT_WEEK returns after the restart.
    const QDate today = QDate::currentDate();
    {
        // The first server lives only in this block, so it has ended before the second one starts;
        // two servers on one database are refused, as the next test shows.
        ServerProcess server(data);
        QVERIFY2(server.port() != 0, qPrintable(server.log()));
        const auto client = server.connect();
        // Cyrillic text checks that UTF-8 survives being stored and read back.
        QCOMPARE(client->ask(wire::BuildSetDay(key, today, QStringLiteral("Сегодня"))),
                 QByteArray(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":1})"));
        QCOMPARE(client->ask(wire::BuildSetNote(key, QStringLiteral("note"))),
                 QByteArray(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":1})"));
        QCOMPARE(client->ask(wire::BuildSetTemplate(key, QStringLiteral("template"))),
                 QByteArray(R"({"ACTION":"RES_SET_TEMPLATE","STATUS":0,"VERSION":1})"));

        QVERIFY2(server.stop(), qPrintable(server.log()));
        // The open client sees the stop as a close with code GoingAway, not as a dropped
        // connection.
        QVERIFY(client->waitClosed());
        QCOMPARE(client->socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        QVERIFY2(server.log().contains(QLatin1String("stopped")), qPrintable(server.log()));
    }
    // A new process on the same folder must read what the first one stored.
    ServerProcess server(data);
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    const auto client = server.connect();
    // One GET_CURRENT_WEEK answer carries the note, the template and the days of the week.
    const Json week =
        ParseJson(client->ask(wire::BuildQueryRequest(wire::action::GetCurrentWeek, key)));
    QCOMPARE(week.value("ACTION", std::string()), std::string("RES_GET_CURRENT_WEEK"));
    const Json& item = week.at("ITEM");
    QCOMPARE(item.value("note", std::string()), std::string("note"));
    QCOMPARE(item.value("template", std::string()), std::string("template"));
    // Days are keyed by DateText(today); a missing day gives "" and fails the comparison.
    QCOMPARE(QString::fromStdString(item.at("days").value(DateText(today).toStdString(), "")),
             QStringLiteral("Сегодня"));
    QVERIFY2(server.stop(), qPrintable(server.log()));
}

void TestSyncServerProcess::secondServerOnOneDatabaseIsRefused()
{
    QTemporaryDir dir;
    const QString data = dir.path();
    const QString key = CreateAccount(data);
    QVERIFY(!key.isEmpty());
    // Held by a pointer so it can be destroyed midway, below.
    auto first = std::make_unique<ServerProcess>(data);
    QVERIFY2(first->port() != 0, qPrintable(first->log()));

    // Same data folder and port 0, so only the database can stand in the way of this second
    // server.
    const Run second = RunProgram({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("--port"), QStringLiteral("0"),
                                   QStringLiteral("--data-dir"), data});
    QCOMPARE(second.exitCode, 1);
    const QString message = QString::fromUtf8(second.err);
    // The message names the SQLite file in the data folder and the process id of the server
    // holding it.
    QVERIFY2(message.contains(QDir(data).filePath(QStringLiteral("deskweek-sync.sqlite")) +
                              QStringLiteral(" is in use by another deskweek-sync (process %1)")
                                  .arg(first->processId())),
             qPrintable(message));
    // The refusal comes before any listening line.
    QVERIFY2(!message.contains(QLatin1String("listening")), qPrintable(message));

    // The first goes on serving, and the account command still runs beside it.
    QVERIFY(first->running());
    const auto client = first->connect();
    QCOMPARE(client->ask(wire::BuildSetNote(key, QStringLiteral("still here"))),
             QByteArray(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":1})"));
    // The account command, unlike a second server, is allowed beside a running one.
    QVERIFY(!CreateAccount(data).isEmpty());

    // A server killed with SIGKILL leaves nothing that blocks the next start.
    first.reset();
    ServerProcess next(data);
    QVERIFY2(next.port() != 0, qPrintable(next.log()));
    QVERIFY2(next.stop(), qPrintable(next.log()));
}

void TestSyncServerProcess::commandLineErrorsAreTold_data()
{
    // Arguments after --data-dir; %FILE%, %DIR% and %TAKEN% are replaced when the test runs. Exit
    // code 2 is a command-line error, 1 a failure while starting.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // 70000 is above the largest TCP port, 65535.
    QTest::newRow("port out of range")
        << QStringList{QStringLiteral("--port"), QStringLiteral("70000")} << 2
        << QStringLiteral("--port needs a whole number");
    QTest::newRow("unknown database")
        << QStringList{QStringLiteral("--database"), QStringLiteral("mysql")} << 2
        << QStringLiteral("--database is sqlite or postgresql");
    QTest::newRow("listen on a name")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("somewhere")} << 2
        << QStringLiteral("--listen needs an IP address");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QStringLiteral("bogus");
    QTest::newRow("stray argument")
        << QStringList{QStringLiteral("serve")} << 2 << QStringLiteral("unexpected argument");
    // The temporary file stands where a folder is needed.
    QTest::newRow("data folder is a file")
        << QStringList{QStringLiteral("--data-dir"), QStringLiteral("%FILE%")} << 1
        << QStringLiteral("cannot create the data folder");
    // The port of a listener the test holds, so binding it fails.
    QTest::newRow("port taken") << QStringList{QStringLiteral("--listen"),
                                               QStringLiteral("127.0.0.1"),
                                               QStringLiteral("--port"), QStringLiteral("%TAKEN%")}
                                << 1 << QStringLiteral("cannot listen on 127.0.0.1 port");
    // A host starting with a slash is a Unix socket folder for libpq; the temporary folder holds
    // no socket for port 1, so connecting fails.
    QTest::newRow("PostgreSQL unreachable")
        << QStringList{QStringLiteral("--database"), QStringLiteral("postgresql"),
                       QStringLiteral("--pg-host"),  QStringLiteral("%DIR%"),
                       QStringLiteral("--pg-port"),  QStringLiteral("1")}
        << 1 << QStringLiteral("PostgreSQL");
}

void TestSyncServerProcess::commandLineErrorsAreTold()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // The file made here is what %FILE% names.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a-file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The listener holds its port until the end of the function, past the program's run.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    // Each run gets the temporary folder as data folder; the row's arguments follow, so a row's
    // own --data-dir comes after this one.
    QStringList args = {QStringLiteral("--data-dir"), dir.path()};
    // Taken by value, so the replacements change a copy and not the row.
    for (QString argument : arguments) {
        argument.replace(QLatin1String("%FILE%"), file.fileName());
        argument.replace(QLatin1String("%DIR%"), dir.path());
        argument.replace(QLatin1String("%TAKEN%"), QString::number(taken.serverPort()));
        args.append(argument);
    }
    const Run run = RunProgram(args);
    QCOMPARE(run.exitCode, exitCode);
    // The message only has to appear somewhere in standard error; standard output must stay empty
    // on every error.
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

void TestSyncServerProcess::helpAndVersionArePrinted_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("printed");
    // The version macro joins the literal at compile time; the whole line, newline included, must
    // be printed.
    QTest::newRow("--version") << QStringLiteral("--version")
                               << QStringLiteral("deskweek-sync " DESKWEEK_VERSION "\n");
    QTest::newRow("-v") << QStringLiteral("-v")
                        << QStringLiteral("deskweek-sync " DESKWEEK_VERSION "\n");
    // For help it is enough that the text names the --version option.
    QTest::newRow("--help names --version")
        << QStringLiteral("--help") << QStringLiteral("--version");
}

void TestSyncServerProcess::helpAndVersionArePrinted()
{
    QFETCH(QString, argument);
    QFETCH(QString, printed);
    // Nothing is opened for them: a data folder that cannot be made is no matter.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a-file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The data folder is a file, so any attempt to make or open it would fail with code 1; the
    // option under test comes last.
    const Run run = RunProgram({QStringLiteral("--data-dir"), file.fileName(), argument});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(printed.toUtf8()), run.out.constData());
    // Nothing may go to standard error, not even a startup line.
    QVERIFY2(run.err.isEmpty(), run.err.constData());
}

void TestSyncServerProcess::versionOpensNothing_data()
{
    QTest::addColumn<QStringList>("database");
    QTest::newRow("sqlite") << QStringList{};
    // PostgreSQL with a socket folder that does not exist, so any connection attempt would fail.
    QTest::newRow("postgresql") << QStringList{
        QStringLiteral("--database"), QStringLiteral("postgresql"), QStringLiteral("--pg-host"),
        QStringLiteral("/nonexistent/socket-folder")};
}

void TestSyncServerProcess::versionOpensNothing()
{
    QFETCH(QStringList, database);
    // Had it opened the database, the data folder would exist; had it gone
    // on to listen, the taken port would end it with code 1.
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("not-made"));
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    // --version comes first, ahead of options that would make a server fail, and the data folder
    // path is not made yet.
    const Run run =
        RunProgram(QStringList{QStringLiteral("--version"), QStringLiteral("--data-dir"), data,
                               QStringLiteral("--port"), QString::number(taken.serverPort())} +
                   database);
    QCOMPARE(run.exitCode, 0);
    // The output is exactly the one version line.
    QCOMPARE(run.out, QByteArray("deskweek-sync " DESKWEEK_VERSION "\n"));
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // The data folder was not created.
    QVERIFY(!QFileInfo::exists(data));
}

void TestSyncServerProcess::checkAccountAnswersByExitCode()
{
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    QVERIFY(!key.isEmpty());
    // The key to check is read from standard input; each case gives the expected exit code.
    const QStringList check = {QStringLiteral("--data-dir"), dir.path(),
                               QStringLiteral("--check-account")};
    const struct
    {
        QByteArray input;
        int exitCode;
    } cases[] = {
        {key.toUtf8() + '\n', 0},
        {key.toUtf8() + "\r\n", 0}, // as read from Config.ini
        {"0123456789abcdef0123456789abcdef\n", 3},
        {"", 3},
    };
    for (const auto& c : cases) {
        const Run run = RunProgram(check, c.input);
        QCOMPARE(run.exitCode, c.exitCode);
        // The answer is the exit code only; nothing is printed on standard output.
        QVERIFY(run.out.isEmpty());
        // Neither the key given nor a log line may show it.
        QVERIFY(!run.err.contains(key.toUtf8()));
    }
    // No input; the two commands together are a command-line error, code 2.
    const Run both = RunProgram(check + QStringList{QStringLiteral("--create-account")});
    QCOMPARE(both.exitCode, 2);
    QVERIFY2(both.err.contains("go alone"), both.err.constData());
}

void TestSyncServerProcess::dataFolderAndFilesAreTheOwnersOnly()
{
    // umask returns the mask it replaces, which is restored at the end; 022 would leave new files
    // readable by group and others unless the server sets stricter modes itself.
    const mode_t umaskBefore = ::umask(022); // what a login shell usually has
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("sync"));
    // The account command makes the folder "sync" inside the temporary one.
    const QString key = CreateAccount(data);
    QVERIFY(!key.isEmpty());
    ServerProcess server(data);
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    // A stored note makes sure the database files have been written.
    const auto client = server.connect();
    QCOMPARE(client->ask(wire::BuildSetNote(key, QStringLiteral("private"))),
             QByteArray(R"({"ACTION":"RES_SET_NOTE","STATUS":0,"VERSION":1})"));

    // Gives only the permission bits, such as 0700 for the folder, or -1 when stat fails.
    const auto mode = [](const QString& path) {
        struct stat status
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &status) == 0
                   ? int(status.st_mode & 0777)
                   : -1;
    };
    // Only the owner may enter or list the data folder.
    QCOMPARE(mode(data), 0700);
    const QStringList files = QDir(data).entryList(QDir::Files);
    QVERIFY2(files.size() >= 3, qPrintable(files.join(QLatin1Char(' ')))); // -wal and -shm too
    for (const QString& file : files)
        QVERIFY2(mode(QDir(data).filePath(file)) == 0600, qPrintable(file));
    QVERIFY2(server.stop(), qPrintable(server.log()));
    ::umask(umaskBefore);
}

void TestSyncServerProcess::hostileConnectionsAreClosedAndMemoryStaysBounded()
{
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    QVERIFY(!key.isEmpty());
    // One-second time-outs close the hostile connections quickly; the connection limits of 2000
    // are above the 698 hostile connections made below (300 × 2 + 96 + 2), so they are closed by
    // the time-outs and buffer limits rather than refused at once.
    ServerProcess server(
        dir.path(),
        QString::fromLatin1("--handshake-timeout 1 --message-timeout 1 --auth-timeout 1 "
                            "--send-timeout 1 --max-unsent-bytes 262144 --max-buffered-input "
                            "16777216 --max-connections 2000 --max-connections-per-address 2000")
            .split(QLatin1Char(' ')));
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    // A normal client served before the measure, so what it costs is part of the starting figure.
    const auto member = server.connect();
    QCOMPARE(ParseJson(member->ask(wire::BuildQueryRequest(wire::action::GetSearch, key)))
                 .value("STATUS", -1),
             0);
    // Resident size now; the peak read later covers everything since the process started.
    const qint64 before = server.residentKiB();
    QVERIFY(before > 0);

    std::vector<std::unique_ptr<RawClient>> hostile;
    // Silent TCP connections and half-sent handshakes.
    for (int i = 0; i < 300; ++i) {
        hostile.push_back(std::make_unique<RawClient>(server.port()));
        auto partial = std::make_unique<RawClient>(server.port());
        QVERIFY(partial->write(RawClient::upgradeRequest(server.port()).left(60)));
        hostile.push_back(std::move(partial));
    }
    // Frames announcing 1 MiB that stop at half: 48 MiB if all were held.
    const QByteArray halfFrame = ClientFrame(QByteArray(1024 * 1024, 'x')).left(512 * 1024);
    for (int i = 0; i < 96; ++i) {
        auto slow = std::make_unique<RawClient>(server.port());
        // handshake gives the HTTP status of the upgrade; 101 means the WebSocket is open.
        QCOMPARE(slow->handshake(), 101);
        QVERIFY(slow->write(halfFrame));
        hostile.push_back(std::move(slow));
    }
    // Clients that send without reading: pings, and requests with no valid key.
    for (const QByteArray& message :
         {ClientFrame(QByteArray(125, 'p'), ClientFrameShape().op(9)),
          ClientFrame(wire::BuildQueryRequest(
              wire::action::GetSearch, QStringLiteral("0123456789abcdef0123456789abcdef")))}) {
        auto flooder = std::make_unique<RawClient>(server.port(), "127.0.0.1", 4096);
        QCOMPARE(flooder->handshake(), 101);
        QByteArray burst;
        // 512 messages per burst, so each write call offers much more than one frame.
        for (int i = 0; i < 512; ++i)
            burst += message;
        qint64 sent = 0;
        int stalls = 0;
        QByteArray pending;
        // Each flooder sends up to 64 MiB, or stops after 20 rounds in a row with nothing written,
        // about half a second at 25 ms each, or at the first write error. pending keeps the
        // unwritten tail, so a partly written burst goes on where it stopped and frames are not
        // cut.
        while (sent < 64 * 1024 * 1024 && stalls < 20) {
            if (pending.isEmpty())
                pending = burst;
            const qint64 written = flooder->writeSome(pending);
            if (written < 0)
                break;
            if (written == 0) {
                ++stalls;
                QTest::qWait(25);
                continue;
            }
            stalls = 0;
            sent += written;
            pending.remove(0, written);
        }
        hostile.push_back(std::move(flooder));
    }

    // A member is served meanwhile.
    const QByteArray answer =
        member->ask(wire::BuildQueryRequest(wire::action::GetSearch, key, QStringLiteral("x")));
    QVERIFY2(answer.startsWith(R"({"ACTION":"RES_GET_SEARCH")"), answer.constData());

    // Every hostile connection is closed by the server.
    int open = 0;
    // Each connection gets up to 15 seconds; open counts those still open at the end of their
    // wait.
    for (const auto& client : hostile)
        open += client->waitClosed(15000) ? 0 : 1;
    QCOMPARE(open, 0);
    // VmHWM, the highest resident size the process has had so far.
    const qint64 peak = server.peakResidentKiB();
    qInfo("server memory: %lld KiB before, %lld KiB at most under %zu hostile connections", before,
          peak, hostile.size());
    // Unfinished messages may hold 16 MiB; the rest is the sanitizer's own.
    QVERIFY2(peak - before < 80 * 1024, qPrintable(QString::number(peak - before)));

    // A client arriving after the flood is served as usual: STATUS 7, as no note was stored.
    const auto later = server.connect();
    QCOMPARE(ParseJson(later->ask(wire::BuildQueryRequest(wire::action::GetNote, key)))
                 .value("STATUS", -1),
             7);
    QVERIFY2(server.stop(), qPrintable(server.log()));
    // Every end was abnormal, yet the log took only its share of lines.
    const qsizetype endLines = server.log().count(QLatin1String("ended:"));
    QVERIFY2(endLines > 0 && endLines <= 30, qPrintable(QString::number(endLines)));
}

void TestSyncServerProcess::tlsFilesAreCheckedAtStart_data()
{
    // One name means no --tls-key at all, a command-line error with code 2; the others reach the
    // file checks and end with code 1.
    QTest::addColumn<QStringList>("files"); // --tls-cert, --tls-key; names in the test folder
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("certificate without key")
        << QStringList{QStringLiteral("server.pem")} << 2 << QStringLiteral("go together");
    QTest::newRow("certificate missing")
        << QStringList{QStringLiteral("missing.pem"), QStringLiteral("server.key")} << 1
        << QStringLiteral("cannot read the TLS certificate file");
    QTest::newRow("key missing") << QStringList{QStringLiteral("server.pem"),
                                                QStringLiteral("missing.key")}
                                 << 1 << QStringLiteral("cannot read the TLS key file");
    QTest::newRow("key of another certificate")
        << QStringList{QStringLiteral("server.pem"), QStringLiteral("next-server.key")} << 1
        << QStringLiteral("does not belong to the certificate");
    // The key file given as certificate.
    QTest::newRow("certificate file holds a key")
        << QStringList{QStringLiteral("server.key"), QStringLiteral("server.key")} << 1
        << QStringLiteral("holds no PEM certificate");
    // The certificate file given as key.
    QTest::newRow("key file holds a certificate")
        << QStringList{QStringLiteral("server.pem"), QStringLiteral("server.pem")} << 1
        << QStringLiteral("holds no unencrypted PEM private key");
}

void TestSyncServerProcess::tlsFilesAreCheckedAtStart()
{
    QFETCH(QStringList, files);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The certificates are made once for all rows and later cases.
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");

    QTemporaryDir data;
    QStringList arguments = {QStringLiteral("--data-dir"), data.path(),
                             QStringLiteral("--port"),     QStringLiteral("0"),
                             QStringLiteral("--tls-cert"), m_tlsDir.filePath(files.value(0))};
    // value(1) is read only when the row names a key.
    if (files.size() > 1)
        arguments += {QStringLiteral("--tls-key"), m_tlsDir.filePath(files.value(1))};
    const Run run = RunProgram(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // One line tells it, before the server listens.
    QVERIFY2(!run.err.contains("listening"), run.err.constData());
    // A failed check writes exactly one line to standard error.
    if (exitCode == 1)
        QCOMPARE(run.err.count('\n'), 1);
}

void TestSyncServerProcess::tlsClientGetsAnswers()
{
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    ServerProcess server(dir.path(), tlsOptions());
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    // The startup log says that TLS is in use.
    QVERIFY(server.log().contains(QLatin1String("with TLS")));

    TestClient client(server.port(), m_authority->trusted());
    QVERIFY2(client.waitOpen(), qPrintable(client.socket().errorString()));
    // No certificate errors, since the client trusts the authority that signed the server's
    // certificate.
    QVERIFY(client.sslErrors().isEmpty());
    QCOMPARE(client.ask(wire::BuildSetDay(key, QDate(2021, 3, 10), QStringLiteral("Среда"))),
             QByteArray(R"({"ACTION":"RES_SET_DAY","STATUS":0,"VERSION":1})"));
    const Json day = ParseJson(
        client.ask(wire::BuildQueryRequest(wire::action::GetDay, key, {}, QDate(2021, 3, 10))));
    // The GET_DAY answer keys days in the form dd.MM.yyyy.
    QCOMPARE(day.value("10.03.2021", std::string()), std::string("Среда"));
    // A plain WebSocket client is no TLS client.
    TestClient plain(server.port());
    QVERIFY(plain.waitClosed());
    QCOMPARE(plain.socket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QVERIFY2(server.stop(), qPrintable(server.log()));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

void TestSyncServerProcess::unfinishedTlsHandshakeIsClosed()
{
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");
    QTemporaryDir dir;
    // A one-second handshake time-out, so both connections below must be closed after about a
    // second.
    ServerProcess server(
        dir.path(),
        tlsOptions() + QStringList{QStringLiteral("--handshake-timeout"), QStringLiteral("1")});
    QVERIFY2(server.port() != 0, qPrintable(server.log()));

    // One says nothing; one begins a ClientHello record and stops.
    RawClient silent(server.port());
    RawClient halfHello(server.port());
    QVERIFY(silent.connected() && halfHello.connected());
    // Only the first bytes of a record; the rest never comes.
    QVERIFY(halfHello.write(QByteArray::fromHex("160301020001")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(silent.waitClosed(), "a silent connection stayed open");
    QVERIFY2(halfHello.waitClosed(), "an unfinished TLS handshake stayed open");
    // Closed by the time-out, not at once.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    // The time-outs close connections, not the server.
    QVERIFY(server.running());
}

void TestSyncServerProcess::plainHttpOnTheTlsPortIsClosedQuietly()
{
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    ServerProcess server(dir.path(), tlsOptions());
    QVERIFY2(server.port() != 0, qPrintable(server.log()));

    // Each is closed at once, and the log takes at most its share of lines.
    constexpr int kClients = 40;
    for (int i = 0; i < kClients; ++i) {
        RawClient http(server.port());
        QVERIFY(http.connected());
        // A whole upgrade request in plain text, which cannot be a TLS handshake.
        QVERIFY(http.write(RawClient::upgradeRequest(server.port())));
        QVERIFY2(http.waitClosed(), "a plain-HTTP client on the TLS port stayed open");
    }
    QVERIFY(server.running());
    // After the plain-HTTP clients a real TLS client is still served.
    const QString served = servesATrustedClient(server.port(), key);
    QVERIFY2(served.isEmpty(), qPrintable(served));
    QVERIFY2(server.stop(), qPrintable(server.log()));
    // Lines about single connections are limited to 30 a minute.
    QVERIFY2(server.log().count(QLatin1String("TLS handshake with")) <= 30,
             qPrintable(server.log()));
}

void TestSyncServerProcess::connectionLimitsHoldDuringTheTlsHandshake()
{
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    // A 60-second handshake time-out, so a close within the test's waits cannot come from it; two
    // connections per address.
    ServerProcess server(dir.path(),
                         tlsOptions() + QStringList{
                                            QStringLiteral("--handshake-timeout"),
                                            QStringLiteral("60"),
                                            QStringLiteral("--max-connections-per-address"),
                                            QStringLiteral("2"),
                                        });
    QVERIFY2(server.port() != 0, qPrintable(server.log()));

    // Two silent connections take this address's share; a third is closed at
    // once, long before the handshake time-out.
    RawClient first(server.port());
    RawClient second(server.port());
    QVERIFY(first.connected() && second.connected());
    // Both connections are accepted before the third arrives, so the third is the one over the
    // share.
    QTest::qWait(200); // the server takes them in order
    RawClient third(server.port());
    // The third is closed though it sent nothing, long before 60 seconds.
    QVERIFY2(third.waitClosed(), "a connection over the address's share stayed open");
    // The first two are still open after 100 ms each.
    QVERIFY(!first.waitClosed(100));
    QVERIFY(!second.waitClosed(100));
    QVERIFY(server.log().contains(QLatin1String("in their TLS handshake, the most allowed")));

    // Once one has gone, a client that finishes its handshake gets its place.
    // The server frees the place when it reads the close, which may come
    // after the next client's arrival: that client may be refused, a later
    // one not.
    first.reset();
    QString served;
    // Retries for up to 20 seconds until a client is served, since the first tries may come before
    // the server has read the close of the first connection.
    QTRY_VERIFY2_WITH_TIMEOUT((served = servesATrustedClient(server.port(), key)).isEmpty(),
                              qPrintable(served), 20000);
    QVERIFY2(server.stop(), qPrintable(server.log()));
}

void TestSyncServerProcess::tlsClientThatDoesNotReadIsClosed()
{
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    // A one-second send time-out for answers the client does not read.
    ServerProcess server(dir.path(), tlsOptions() + QStringList{QStringLiteral("--send-timeout"),
                                                                QStringLiteral("1")});
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    const QDate date(2021, 3, 10);
    {
        TestClient writer(server.port(), m_authority->trusted());
        QVERIFY2(writer.waitOpen(), qPrintable(writer.socket().errorString()));
        const Json ack = ParseJson(
            writer.ask(wire::BuildSetDay(key, date, QString(200 * 1024, QLatin1Char('x')))));
        QCOMPARE(ack.value("STATUS", -1), 0);
    }

    // Asks for the large day again and again and reads none of it: the
    // answers wait in the server, encrypted, once the TCP buffers are full.
    QSslSocket reader;
    reader.setSslConfiguration(m_authority->trusted());
    reader.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    // Connects by the name localhost, which the certificate's alternative names cover.
    reader.connectToHostEncrypted(QStringLiteral("localhost"), server.port());
    QVERIFY2(reader.waitForEncrypted(kWaitMs), qPrintable(reader.errorString()));
    reader.write(RawClient::upgradeRequest(server.port()));
    QVERIFY(reader.waitForReadyRead(kWaitMs));
    // The upgrade answer is the only thing read on this socket.
    QVERIFY(reader.readAll().startsWith("HTTP/1.1 101"));
    // Sixty requests whose answers, about 200 KiB each, come to some 12 MiB that are never read.
    for (int i = 0; i < 60; ++i)
        reader.write(ClientFrame(wire::BuildQueryRequest(wire::action::GetDay, key, {}, date)));
    // All requests are handed to the system before the wait for the log line.
    QVERIFY(reader.waitForBytesWritten(kWaitMs));
    // Run without the event loop, so the reader does not read its socket while waiting and the
    // server sees it as a client that reads nothing.
    QVERIFY2(server.waitForLogWithoutEvents(QStringLiteral("has read none of its last messages")),
             qPrintable(server.log()));

    // Other clients are still served after the reader is closed.
    const QString served = servesATrustedClient(server.port(), key);
    QVERIFY2(served.isEmpty(), qPrintable(served));
    QVERIFY2(server.stop(), qPrintable(server.log()));
}

void TestSyncServerProcess::clientThatDoesNotTrustTheServerSendsNothing()
{
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    ServerProcess server(dir.path(), tlsOptions());
    QVERIFY2(server.port() != 0, qPrintable(server.log()));

    // It trusts the other authority only.
    TestClient stranger(server.port(), m_nextAuthority->trusted());
    // Sent before the connection could open; it must not reach the server.
    stranger.send(wire::BuildSetDay(key, QDate(2021, 3, 10), QStringLiteral("sent anyway")));
    QVERIFY(!stranger.waitOpen());
    // The failure to open comes from certificate errors, not from a refused connection.
    QVERIFY(!stranger.sslErrors().isEmpty());
    QVERIFY(stranger.closed() || stranger.socket().state() != QAbstractSocket::ConnectedState);

    TestClient client(server.port(), m_authority->trusted());
    QVERIFY2(client.waitOpen(), qPrintable(client.socket().errorString()));
    // STATUS 7, nothing stored for that day, shows the stranger's set-day never reached the
    // server.
    QCOMPARE(ParseJson(client.ask(wire::BuildQueryRequest(wire::action::GetDay, key, {},
                                                          QDate(2021, 3, 10))))
                 .value("STATUS", -1),
             7);
    QVERIFY2(server.stop(), qPrintable(server.log()));
}

void TestSyncServerProcess::hangUpReloadsTheCertificate()
{
    QVERIFY2(makeCertificates(), "openssl cannot make the test certificates");
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    // The server reads the files the operator replaces.
    const QString cert = dir.filePath(QStringLiteral("tls.pem"));
    const QString tlsKey = dir.filePath(QStringLiteral("tls.key"));
    // Old files are removed first because QFile::copy does not overwrite an existing file.
    const auto install = [&](const QString& fromCert, const QString& fromKey) {
        QFile::remove(cert);
        QFile::remove(tlsKey);
        return QFile::copy(fromCert, cert) && QFile::copy(fromKey, tlsKey);
    };
    QVERIFY(install(m_cert, m_key));
    // The server is given the copies in the temporary folder, which install later replaces.
    ServerProcess server(dir.path(),
                         {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), tlsKey});
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    // A connection opened with the first certificate, kept across the reloads.
    TestClient before(server.port(), m_authority->trusted());
    QVERIFY2(before.waitOpen(), qPrintable(before.socket().errorString()));

    QVERIFY(install(m_nextCert, m_nextKey));
    // Waits until SIGHUP has been answered with the line about the new certificate.
    QVERIFY2(server.hangUp(QStringLiteral("new connections use")), qPrintable(server.log()));
    // The first certificate in the next server file, to compare with what new connections get.
    const QSslCertificate next = QSslCertificate::fromPath(m_nextCert).value(0);
    TestClient after(server.port(), m_nextAuthority->trusted());
    QVERIFY2(after.waitOpen(), qPrintable(after.socket().errorString()));
    QCOMPARE(after.socket().sslConfiguration().peerCertificate(), next);
    // A client that trusts only the first authority cannot connect anymore.
    TestClient old(server.port(), m_authority->trusted());
    QVERIFY(!old.waitOpen());
    // The open connection goes on, and the server did not stop.
    QCOMPARE(ParseJson(before.ask(wire::BuildQueryRequest(wire::action::GetNote, key)))
                 .value("STATUS", -1),
             7);

    // A pair that does not fit is not taken: the last good one stays.
    QVERIFY(install(m_cert, m_nextKey));
    QVERIFY2(server.hangUp(QStringLiteral("keeping the TLS certificate and key in use")),
             qPrintable(server.log()));
    // The log also says why the pair was refused.
    QVERIFY(server.log().contains(QLatin1String("does not belong to the certificate")));
    TestClient stillNext(server.port(), m_nextAuthority->trusted());
    QVERIFY2(stillNext.waitOpen(), qPrintable(stillNext.socket().errorString()));
    // New connections still get the next certificate.
    QCOMPARE(stillNext.socket().sslConfiguration().peerCertificate(), next);
    QVERIFY(server.running());
    QVERIFY2(server.stop(), qPrintable(server.log()));
}

void TestSyncServerProcess::tlsBehindHaproxyWithProxyHeaders_data()
{
    QTest::addColumn<QString>("sendProxy");
    // Two haproxy server options, one for each PROXY protocol version.
    QTest::newRow("send-proxy") << QStringLiteral("send-proxy");
    QTest::newRow("send-proxy-v2") << QStringLiteral("send-proxy-v2");
}

void TestSyncServerProcess::tlsBehindHaproxyWithProxyHeaders()
{
    QFETCH(QString, sendProxy);
    QVERIFY(makeCertificates());
    QTemporaryDir dir;
    const QString key = CreateAccount(dir.path());
    QVERIFY(!key.isEmpty());
    // A TCP load balancer in front of the server's own TLS: its header comes
    // before the TLS handshake.
    ServerProcess server(dir.path(), tlsOptions() + QStringList{QStringLiteral("--trusted-proxy"),
                                                                QStringLiteral("127.0.0.1")});
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    HaproxyProcess haproxy;
    const quint16 front = HaproxyProcess::FreePort();
    QString why;
    // haproxy listens on the free front port and forwards TCP to the server with the row's header
    // option; why gets the reason for a failed start.
    QVERIFY2(haproxy.start(HaproxyProcess::TcpConfiguration(front, server.port(), sendProxy),
                           {front}, &why),
             qPrintable(why));

    // Through haproxy, TLS and the answer work end to end.
    QCOMPARE(servesATrustedClient(front, key), QString());
    // Lines about the connection name the client and the proxy it came through.
    TestClient client(front, m_authority->trusted());
    QVERIFY(client.waitOpen());
    // An empty key is refused with STATUS 3, and that refusal writes the log line checked next.
    QCOMPARE(ParseJson(client.ask(wire::BuildQueryRequest(wire::action::GetNote, QString())))
                 .value("STATUS", -1),
             3);
    QTRY_VERIFY2(server.log().contains(QRegularExpression(
                     QStringLiteral("request from 127\\.0\\.0\\.1:\\d+ \\(via 127\\.0\\.0\\.1\\) "
                                    "refused with STATUS 3"))),
                 qPrintable(server.log()));
    // From a peer that is not the proxy a header is no TLS handshake; from
    // the proxy, TLS without a header is refused before any handshake.
    const QByteArray header = "PROXY TCP4 192.0.2.7 198.51.100.1 40000 3000\r\n";
    RawClient untrusted(server.port(), "127.0.0.2");
    QVERIFY(untrusted.write(header));
    QVERIFY(untrusted.waitClosed());
    RawClient unannounced(server.port(), "127.0.0.1");
    // From the trusted address, data that does not begin with a PROXY header.
    QVERIFY(unannounced.write(QByteArray::fromHex("16030100")));
    QVERIFY(unannounced.waitClosed());
    QTRY_VERIFY2(server.log().contains(QStringLiteral(
                     "a trusted proxy: the data does not begin with a PROXY header")),
                 qPrintable(server.log()));
    // The address in the untrusted header is not taken into the log.
    QVERIFY(!server.log().contains(QStringLiteral("192.0.2.7")));
}

void TestSyncServerProcess::healthFollowsThePostgresDatabase()
{
    PostgresCluster cluster;
    QString why;
    // Skipped, not failed, when no PostgreSQL cluster can be started here.
    if (!cluster.start(&why))
        QSKIP(qPrintable(why));
    const server::DatabaseSettings db = cluster.settings();
    QTemporaryDir dir;
    // The server connects to the test cluster with its host, port, database name and user.
    ServerProcess server(dir.path(),
                         {QStringLiteral("--database"), QStringLiteral("postgresql"),
                          QStringLiteral("--pg-host"), db.host, QStringLiteral("--pg-port"),
                          QString::number(db.port), QStringLiteral("--pg-database"), db.name,
                          QStringLiteral("--pg-user"), db.user});
    QVERIFY2(server.port() != 0, qPrintable(server.log()));
    // HTTP/1.0, so HttpExchange reads the answer until the server closes.
    const QByteArray check = "GET /health HTTP/1.0\r\n\r\n";

    QByteArray answer = HttpExchange(server.port(), check);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    // The body follows the blank line of the headers and says the database answers.
    QVERIFY(answer.endsWith("\r\n\r\n{\"status\":\"ok\",\"database\":\"reachable\"}"));

    // Stopping the cluster while the server runs.
    QVERIFY2(cluster.stop(&why), qPrintable(why));
    // The server finds out at its next ping, a few seconds on.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (answer = HttpExchange(server.port(), check)).startsWith("HTTP/1.1 503 "),
        answer.constData(), 30000);
    QVERIFY2(answer.endsWith(R"({"status":"unavailable","database":"unreachable",)"
                             R"("reason":"the database does not answer"})"),
             answer.constData());
    // The answer does not show the database host.
    QVERIFY(!answer.contains(db.host.toUtf8()));
    // The state turns before the line is written, and the line reaches the
    // test through a pipe.
    QTRY_VERIFY2_WITH_TIMEOUT(
        server.log().contains(QStringLiteral("health check: the database does not answer:")),
        qPrintable(server.log()), 10000);
}

// A main function without a GUI application object; the moc include is needed because a Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TestSyncServerProcess)
#include "TestSyncServerProcess.moc"
