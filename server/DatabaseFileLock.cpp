/*
 * Takes an exclusive, non-blocking flock on the lock file beside the database and holds it through
 * the open descriptor until destruction. When another process holds the lock, the process id that
 * holder wrote is read for the error message. On success, this process writes its own id over the
 * file's contents.
 */
#include "server/DatabaseFileLock.h"

#include "common/DwError.h"

#include <QDebug>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dw::server {
namespace {

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The process id the holder wrote, or 0 when the file holds none (yet).
qint64 HolderOf(int fd)
{
    // One byte is kept back so the buffer stays terminated; an empty file, or text that is not a
    // positive number, gives 0.
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(text, got).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

} // namespace

QString DatabaseFileLock::lockFileOf(const QString& databaseFile)
{
    return databaseFile + QStringLiteral(".lock");
}

DatabaseFileLock::DatabaseFileLock(const QString& databaseFile)
{
    const QString path = lockFileOf(databaseFile);
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT lets the first start create the file; O_CLOEXEC keeps programs started with exec
    // from inheriting the descriptor, and with it the lock.
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw DwError(QStringLiteral("Cannot open the lock file ") + path + QStringLiteral(": ") +
                      SystemError());
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before HolderOf and close can change it, and restored before SystemError
        // reads it.
        const int error = errno;
        const qint64 holder = error == EWOULDBLOCK ? HolderOf(m_fd) : 0;
        ::close(m_fd);
        m_fd = -1;
        if (error != EWOULDBLOCK) {
            errno = error;
            throw DwError(QStringLiteral("Cannot lock ") + path + QStringLiteral(": ") +
                          SystemError());
        }
        throw DwError(
            databaseFile + QStringLiteral(" is in use by another deskweek-sync") +
            (holder > 0 ? QStringLiteral(" (process %1)").arg(holder) : QString()) +
            QStringLiteral(". One SQLite database serves one process: stop the other one, or "
                           "use PostgreSQL to run several"));
    }
    // Our id, for the message of a later start; the lock holds without it.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncating first leaves no tail of a longer id written by an earlier holder: writing 42 over
    // 12345 would otherwise read back as 42 followed by the old digits 345.
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.constData(), pid.size(), 0) != pid.size())
        qWarning().noquote() << QStringLiteral("cannot write the process id into ") + path +
                                    QStringLiteral(": ") + SystemError();
}

DatabaseFileLock::~DatabaseFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops the lock; the file stays for the next holder
}

} // namespace dw::server
