/*
 * Starts, finds and ends processes through /proc and POSIX calls. findProcesses scans the numeric
 * /proc entries and keeps those owned by this user's effective uid, matched by executable link or
 * comm, and not yet ended. requestClose sends SIGTERM to each match, and forceEnd sends SIGKILL to
 * one pid. /proc is read afresh on each call, so a process can end between two checks.
 */
#include "platform/linux/ProcfsProcessTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace dw::platform {

namespace {

// The kernel keeps at most this many bytes of a process name in comm.
constexpr int kCommLength = 15;

QByteArray ReadSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 4096 bytes. A failed open gives an empty array, which HasEnded counts as
    // ended.
    return file.read(4096);
}

// A zombie has ended already; only its parent has not collected it yet.
bool HasEnded(const QString& procDir)
{
    const QByteArray stat = ReadSmallFile(procDir + QStringLiteral("/stat"));
    // The name in stat is in parentheses and may hold ')' itself, so the last one ends it, and the
    // state letter comes after a space. Example: "1234 (bash) S 1 ..." gives 'S'. A missing or
    // short stat counts as ended.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= stat.size())
        return true;
    const char state = stat.at(nameEnd + 2);
    return state == 'Z' || state == 'X';
}

QString ExecutableName(const QString& procDir)
{
    QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    // The kernel adds " (deleted)" to the link of an executable whose file was removed, so a
    // replaced binary still matches by name.
    target.remove(QStringLiteral(" (deleted)"));
    // Empty when the link cannot be read, as for kernel threads.
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

bool OwnedByCurrentUser(const QString& procDir)
{
    struct stat info = {};
    // Compares the owner of the /proc directory with this process's effective uid; a failed stat
    // counts as not owned.
    return ::stat(QFile::encodeName(procDir).constData(), &info) == 0 && info.st_uid == ::geteuid();
}

bool Matches(const QString& procDir, const QString& exeName)
{
    const QString executable = ExecutableName(procDir);
    if (executable == exeName)
        return true;
    // comm is what the process was started as (a script's own name, too), cut short.
    const QByteArray comm = ReadSmallFile(procDir + QStringLiteral("/comm")).trimmed();
    const QByteArray wanted = QFile::encodeName(exeName);
    if (comm == wanted)
        return true;
    // The shortened comparison applies only when the exe link is unreadable. Example: a wanted
    // name of 20 bytes matches a comm equal to its first 15.
    return executable.isEmpty() && wanted.size() > kCommLength && comm == wanted.left(kCommLength);
}

} // namespace

bool ProcfsProcessTools::startDetached(const QString& program, const QStringList& arguments,
                                       QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    const QString resolved =
        program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(resolved);
    if (resolved.isEmpty() || !info.exists())
        return fail(QStringLiteral("cannot start %1: no such program").arg(program));
    if (!info.isFile() || !info.isExecutable())
        return fail(QStringLiteral("cannot start %1: not an executable file").arg(program));

    QProcess process;
    process.setProgram(resolved);
    process.setArguments(arguments);
    // startDetached leaves the child running after this QProcess object is destroyed.
    if (!process.startDetached())
        return fail(QStringLiteral("cannot start %1: %2").arg(program, process.errorString()));
    return true;
}

QList<qint64> ProcfsProcessTools::findProcesses(const QString& exeName) const
{
    QList<qint64> found;
    if (exeName.isEmpty())
        return found;
    // The planner's own pid is skipped so that closing by name never signals itself.
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == self)
            continue;
        const QString procDir = QStringLiteral("/proc/") + entry;
        // Ownership is checked first, so the name and state files are read only for this user's
        // processes.
        if (OwnedByCurrentUser(procDir) && Matches(procDir, exeName) && !HasEnded(procDir))
            found.append(pid);
    }
    return found;
}

int ProcfsProcessTools::requestClose(const QString& exeName)
{
    int asked = 0;
    for (const qint64 pid : findProcesses(exeName)) {
        // Counts only signals that were delivered; a process that ended in the meantime makes kill
        // fail and is not counted.
        if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0)
            ++asked;
    }
    return asked;
}

bool ProcfsProcessTools::isRunning(qint64 pid) const
{
    if (pid <= 0)
        return false;
    const QString procDir = QStringLiteral("/proc/%1").arg(pid);
    // A zombie still has a /proc directory, hence the HasEnded check.
    return QFileInfo(procDir).isDir() && !HasEnded(procDir);
}

bool ProcfsProcessTools::forceEnd(qint64 pid, QString* error)
{
    const QString procDir = QStringLiteral("/proc/%1").arg(pid);
    // Pids of other users are refused before SIGKILL is sent. A pid with no /proc directory fails
    // stat and gets the same message.
    if (pid <= 0 || !OwnedByCurrentUser(procDir)) {
        if (error)
            *error = QStringLiteral("process %1 is not one of this user's").arg(pid);
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        if (error)
            *error = QStringLiteral("cannot end process %1: %2")
                         .arg(pid)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

std::unique_ptr<ProcessTools> CreateProcessTools()
{
    return std::make_unique<ProcfsProcessTools>();
}

} // namespace dw::platform
