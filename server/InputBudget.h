#pragma once

#include <QtGlobal>

namespace dw::server {

// The bytes of unfinished messages that all connections together may hold.
// Each connection tells its own count; the one that goes past the limit is
// closed, so many slow senders cannot fill the server's memory. Connections
// that have not shown a valid key share a smaller part of it, so they cannot
// take the budget from those that have.
class InputBudget
{
public:
    InputBudget(qint64 limit, qint64 keylessLimit) : m_limit(limit), m_keylessLimit(keylessLimit) {}

    // Moves a connection's share from `from` to `to` bytes. Returns false when
    // the new total, or the key-less connections' total for one without a
    // valid key, is past its limit; the share is changed in either case.
    bool change(qint64 from, qint64 to, bool keyed)
    {
        m_used += to - from;
        if (!keyed)
            m_keylessUsed += to - from;
        return to <= from || (m_used <= m_limit && (keyed || m_keylessUsed <= m_keylessLimit));
    }
    // A connection with this share has shown a valid key.
    void markKeyed(qint64 share) { m_keylessUsed -= share; }

    qint64 used() const { return m_used; }
    qint64 keylessUsed() const { return m_keylessUsed; }

private:
    qint64 m_limit;
    qint64 m_keylessLimit;
    qint64 m_used = 0;
    qint64 m_keylessUsed = 0;
};

} // namespace dw::server
