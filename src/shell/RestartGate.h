#pragma once

#include <QDateTime>
#include <QObject>

namespace dw {

// Holds the periodic restart back while the user works with the planner: a
// restart is due only at a quiet moment, when no window of the planner is
// shown and none was used (keys, mouse, touch) within the quiet time.
class RestartGate final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kQuietMinutes = 5;
    // How often a held restart looks for its quiet moment.
    static constexpr int kRecheckMs = 60000;

    // Watches the input of every window of the application.
    explicit RestartGate(QObject* parent = nullptr);

    bool isQuiet(const QDateTime& now) const;
    // Whether a window of the planner is on the screen (shown, not minimised).
    static bool AnyWindowShown();
    const QDateTime& lastUse() const { return m_lastUse; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDateTime m_lastUse; // invalid until the first use
};

} // namespace dw
