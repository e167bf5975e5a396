#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

namespace dw::platform {

// Starting the planner's companion programs and finding and ending running
// ones by executable name.
class ProcessTools
{
public:
    virtual ~ProcessTools() = default;

    // Starts `program` with `arguments`, each passed as it is (no shell), and
    // does not wait for it. On failure returns false and says why in `error`.
    virtual bool startDetached(const QString& program, const QStringList& arguments,
                               QString* error) = 0;

    // The running processes of the current user whose executable is named
    // `exeName`, this process excluded.
    virtual QList<qint64> findProcesses(const QString& exeName) const = 0;

    // Asks every process that findProcesses() lists to end; returns how many
    // were asked.
    virtual int requestClose(const QString& exeName) = 0;

    // Whether process `pid` still runs (one that has ended but was not yet
    // collected by its parent does not).
    virtual bool isRunning(qint64 pid) const = 0;

    // Waits until process `pid` no longer runs, looking every 50 ms; false
    // when it still runs after `timeoutMs`.
    bool waitForEnd(qint64 pid, int timeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (isRunning(pid)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    // Ends process `pid` of the current user at once, without its clean-up.
    // False with the reason when it cannot.
    virtual bool forceEnd(qint64 pid, QString* error) = 0;
};

std::unique_ptr<ProcessTools> CreateProcessTools();

} // namespace dw::platform
