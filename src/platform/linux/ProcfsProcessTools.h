#pragma once

#include "platform/ProcessTools.h"

namespace dw::platform {

// Processes found through /proc; a close request is SIGTERM.
class ProcfsProcessTools : public ProcessTools
{
public:
    bool startDetached(const QString& program, const QStringList& arguments,
                       QString* error) override;
    QList<qint64> findProcesses(const QString& exeName) const override;
    int requestClose(const QString& exeName) override;
};

} // namespace dw::platform
