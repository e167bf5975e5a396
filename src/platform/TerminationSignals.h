#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace dw::platform {

// What a hang-up (SIGHUP on Unix) asks of the program: a program of the
// user's session ends, as it does for SIGTERM; a service reloads its files.
enum class HangUp
{
    Terminates,
    Reloads,
};

// Turns the system's requests to end the program (on Unix SIGTERM, SIGINT
// and, unless it asks for a reload, SIGHUP) into terminationRequested(), and
// a request to reload into reloadRequested(), on the thread that owns this
// object, so the program can run its ordinary paths.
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
    void reloadRequested();
};

std::unique_ptr<TerminationSignals> CreateTerminationSignals(HangUp hangUp = HangUp::Terminates);

} // namespace dw::platform
