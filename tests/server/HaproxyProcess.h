#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace dw::test {

// The real HAProxy from Debian in the foreground, with a configuration the
// test writes, on loopback ports, and its admin socket in a private folder.
class HaproxyProcess
{
public:
    HaproxyProcess() = default;
    ~HaproxyProcess();
    HaproxyProcess(const HaproxyProcess&) = delete;
    HaproxyProcess& operator=(const HaproxyProcess&) = delete;

    // A free loopback port for a frontend (taken and let go at once).
    static quint16 FreePort();
    // HAProxy in TCP mode: the frontend "planners" on 127.0.0.1:front passes
    // connections to the server "instance1" of the backend "sync" on
    // 127.0.0.1:back, with the server options (send-proxy, check, ...) and
    // any more lines of the backend (its health check).
    static QString TcpConfiguration(quint16 front, quint16 back, const QString& serverOptions,
                                    const QString& backendLines = {});

    // Starts haproxy with the configuration; "%STATS%" in it is replaced by
    // the admin socket's path. Waits until every port of `listening` takes
    // connections; false with the reason when it cannot.
    bool start(QString configuration, const QList<quint16>& listening, QString* why);
    // A column of "show stat" on the admin socket for the server `server` of
    // `backend`: "status" is what the checks made of it ("UP", "DOWN", ...),
    // "check_status" the last check's result ("L7OK", ...); empty when unknown.
    QString serverStat(const QString& backend, const QString& server, const QString& column) const;
    QString log();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
};

} // namespace dw::test
