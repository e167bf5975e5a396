#pragma once

#include <QObject>

namespace dw {

// A request from outside to end the running planner: a newer instance takes
// over, or a termination signal asks for the exit command. It can come at
// any moment the event loop runs, also during start-up while the first-run
// dialog runs a loop of its own; it is remembered, so that start-up stops
// short and the main loop never starts.
class EndRequest final : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        None,
        Takeover,    // a newer instance takes over: end without the exit command
        ExitCommand, // the exit command, as from the tray menu
    };

    Kind kind() const { return m_kind; }
    bool pending() const { return m_kind != Kind::None; }

    // Remembers the first request and announces it; later ones change nothing.
    void request(Kind kind);

signals:
    void requested(dw::EndRequest::Kind kind);

private:
    Kind m_kind = Kind::None;
};

} // namespace dw
