#pragma once

#include <QString>
#include <functional>

namespace dw {

// Tells the user once that edits wait for the sync server. An edit that could
// not be sent stays in the sync client's pending list and goes with its next
// connection, so there is nothing to answer: the first failed send is said
// without a box (and logged), later ones are quiet until a send goes through
// again. Shared by the surfaces of one window, so typing into several texts
// while offline is told once, not once per text.
class OfflineNotice
{
public:
    using Say = std::function<void(const QString& message)>;

    explicit OfflineNotice(Say say = {}) : m_say(std::move(say)) {}

    void setSay(Say say) { m_say = std::move(say); }
    // A send failed with `error` (the client's message for the user).
    void sendFailed(const QString& what, const QString& error);
    // A send went through: a later outage is told again.
    void sent() { m_told = false; }
    bool told() const { return m_told; }

private:
    Say m_say;
    bool m_told = false;
};

} // namespace dw
