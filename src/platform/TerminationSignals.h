#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace dw::platform {

// Turns the system's requests to end the program (on Unix SIGTERM, SIGHUP and
// SIGINT) into terminationRequested() on the thread that owns this object, so
// the program can run its ordinary exit path.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts catching the requests; the previous handling comes back when the
    // object is destroyed. Returns false with the reason when it cannot.
    virtual bool install(QString* error) = 0;

signals:
    void terminationRequested();
};

std::unique_ptr<TerminationSignals> CreateTerminationSignals();

} // namespace dw::platform
