#pragma once

#include "platform/ProcessTools.h"

namespace dw::platform {

// Processes found through /proc; a close request is SIGTERM, a forced end
// SIGKILL.
class ProcfsProcessTools : public ProcessTools
{
public:
    bool startDetached(const QString& program, const QStringList& arguments,
                       QString* error) override;
    QList<qint64> findProcesses(const QString& exeName) const override;
    int requestClose(const QString& exeName) override;
    bool isRunning(qint64 pid) const override;
    bool forceEnd(qint64 pid, QString* error) override;
};

} // namespace dw::platform
