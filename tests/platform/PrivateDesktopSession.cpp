/*
 * Builds a throw-away desktop environment for a test. The constructor creates a private runtime
 * folder, points HOME and the XDG variables into a temporary directory, and unsets variables that
 * would reach the developer's own desktop. Every environment change goes through setVariable,
 * which records the first earlier value in m_saved so the destructor can put it back after it
 * stops the dbus-daemon that startBus launched. endBusClients uses the address startBus recorded
 * to stop the other processes on that bus, and run, WritePicture and PictureDifferences are
 * helpers for tests.
 */
#include "PrivateDesktopSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <unistd.h>

namespace dw::test {

namespace {

// True when the process `pid` has ended (a zombie has).
bool Ended(qint64 pid)
{
    // A missing stat file means the process is gone and reaped, so it counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state field follows the command name, which is in parentheses and may itself contain
    // ')'. The last ')' is therefore the real end, and the state is two characters later, past the
    // space: in "7 (a) b) Z 1" that character is 'Z'.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

} // namespace

PrivateDesktopSession::PrivateDesktopSession()
{
    const QString runtime = path(QStringLiteral("run"));
    // The XDG Base Directory specification requires the runtime directory to be readable and
    // writable by its owner only (0700).
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // These go through setVariable so that the destructor restores the caller's values.
    setVariable("HOME", home().toUtf8());
    setVariable("XDG_CONFIG_HOME", configHome().toUtf8());
    setVariable("XDG_DATA_HOME", path(QStringLiteral(".local/share")).toUtf8());
    setVariable("XDG_CACHE_HOME", path(QStringLiteral(".cache")).toUtf8());
    setVariable("XDG_RUNTIME_DIR", runtime.toUtf8());
    setVariable("AppData", path(QStringLiteral("AppData")).toUtf8());
    // Nothing of the developer's own desktop may leak in.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "DESKWEEK_WALLPAPER",
                             "GSETTINGS_BACKEND", "KDE_SESSION_VERSION"})
        setVariable(name, QByteArray());
}

PrivateDesktopSession::~PrivateDesktopSession()
{
    // The daemon is asked to stop first and killed only if it has not exited within ten seconds;
    // the last wait reaps it either way.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        // A saved nullopt means the variable was unset before the session, so it is unset again
        // rather than set to empty.
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

QString PrivateDesktopSession::configHome() const
{
    return path(QStringLiteral(".config"));
}

QString PrivateDesktopSession::path(const QString& relative) const
{
    return QDir(m_dir.path()).filePath(relative);
}

bool PrivateDesktopSession::installProgram(const QString& name, const QByteArray& script)
{
    // Writes the script with owner-only rwx permissions. The folder is prepended to PATH only
    // once, so later installs do not stack it again, and setVariable keeps the PATH from before
    // the first install for restoring.
    const QString bin = path(QStringLiteral("stand-ins"));
    if (!QDir().mkpath(bin))
        return false;
    QFile file(QDir(bin).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ExeOwner))
        return false;
    const QByteArray current = qgetenv("PATH");
    const QByteArray first = bin.toUtf8() + ':';
    if (!current.startsWith(first))
        setVariable("PATH", first + current);
    return true;
}

void PrivateDesktopSession::setVariable(const char* name, const QByteArray& value)
{
    // Only the first call for a name saves a value, so the destructor restores the value from
    // before the session and not one set in between.
    if (!m_saved.contains(name)) {
        m_saved.insert(name, qEnvironmentVariableIsSet(name)
                                 ? std::optional<QByteArray>(qgetenv(name))
                                 : std::nullopt);
    }
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value);
}

void PrivateDesktopSession::endBusClients(const QList<qint64>& except)
{
    // Without a bus started by startBus there are no clients to find.
    if (m_address.isEmpty())
        return;
    QList<qint64> clients;
    {
        const QString name = QStringLiteral("private-session-clients");
        // A separately named connection, so the process's own session-bus connection stays
        // untouched.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        if (bus.isConnected()) {
            const QStringList names = bus.interface()->registeredServiceNames().value();
            for (const QString& service : names) {
                const qint64 pid = bus.interface()->servicePid(service).value();
                // One process can own several names, such as its unique name and a well-known one,
                // so duplicates are skipped. A failed servicePid query yields 0 and is ignored, as
                // are this process, the daemon and `except`.
                if (pid > 0 && pid != ::getpid() && pid != m_daemon.processId() &&
                    !except.contains(pid) && !clients.contains(pid))
                    clients.append(pid);
            }
        }
        // Drops this object's reference before the named connection is disconnected.
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }
    // All clients are signalled first, then they share one ten-second timer, so the whole wait
    // lasts about ten seconds rather than ten per client. Any process still alive after that gets
    // SIGKILL.
    for (qint64 pid : std::as_const(clients))
        ::kill(pid_t(pid), SIGTERM);
    QElapsedTimer timer;
    timer.start();
    for (qint64 pid : std::as_const(clients)) {
        while (!Ended(pid) && timer.elapsed() < 10000)
            QThread::msleep(50);
        if (!Ended(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

bool PrivateDesktopSession::startBus(QString* error, bool activation)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        *error = QStringLiteral("dbus-daemon is missing (Debian package dbus)");
        return false;
    }
    QStringList arguments{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
    if (activation) {
        // --session uses the system's session configuration, which brings the system's service
        // files and thus activation.
        arguments.prepend(QStringLiteral("--session"));
    } else {
        const QString services = path(QStringLiteral("no-services"));
        QDir().mkpath(services);
        const QString config = path(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = file.errorString();
            return false;
        }
        // Writes a session config that listens on a socket under the private HOME (%1), whose only
        // service folder (%2) is empty, so nothing can be activated. Its policy allows every send
        // and ownership.
        file.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                "busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                "<auth>EXTERNAL</auth><servicedir>%2</servicedir>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(home(), services)
                .toUtf8());
        file.close();
        arguments.prepend(QStringLiteral("--config-file=") + config);
    }
    m_daemon.start(daemon, arguments);
    if (!m_daemon.waitForStarted()) {
        *error = m_daemon.errorString();
        return false;
    }
    // --print-address=1 writes the address to standard output. Reading continues until a whole
    // line has arrived, and a failed wait (timeout or exit) reports the daemon's error output.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead()) {
            *error = QStringLiteral("dbus-daemon printed no address: ") +
                     QString::fromUtf8(m_daemon.readAllStandardError());
            return false;
        }
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    setVariable("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    // An empty address unsets the variable through setVariable and makes startBus return false.
    return !m_address.isEmpty();
}

QByteArray PrivateDesktopSession::run(const QString& program, const QStringList& arguments,
                                      bool* ok, QString* error)
{
    QProcess process;
    // Tools print other characters than ASCII as '?' in the C locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    *ok = process.waitForStarted() && process.waitForFinished(60000) &&
          process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!*ok && error) {
        *error = QStringLiteral("%1 %2 failed: %3%4")
                     .arg(program, arguments.join(u' '), process.errorString(),
                          QString::fromUtf8(process.readAllStandardError()));
    }
    return process.readAllStandardOutput();
}

bool WritePicture(const QString& path, const char* format, int width, int height, unsigned leftRgb,
                  unsigned rightRgb)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xff000000u | (x < width / 2 ? leftRgb : rightRgb));
    }
    return image.save(path, format);
}

QString PictureDifferences(const QImage& shown, const QImage& expected, const QList<QPoint>& points)
{
    // Sizes are compared first, so the sampled points are only read from pictures of equal size.
    if (shown.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(shown.width())
            .arg(shown.height())
            .arg(expected.width())
            .arg(expected.height());
    // Each of red, green and blue may differ by up to 12; alpha is not compared.
    auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= 12 && qAbs(qGreen(a) - qGreen(b)) <= 12 &&
               qAbs(qBlue(a) - qBlue(b)) <= 12;
    };
    QStringList differences;
    for (const QPoint& p : points) {
        const QRgb a = shown.pixel(p);
        const QRgb b = expected.pixel(p);
        if (!near(a, b))
            differences << QStringLiteral("(%1,%2) %3 not %4")
                               .arg(p.x())
                               .arg(p.y())
                               .arg(a, 6, 16, QChar(u'0'))
                               .arg(b, 6, 16, QChar(u'0'));
    }
    return differences.join(QStringLiteral(", "));
}

} // namespace dw::test
