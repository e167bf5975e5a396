#pragma once

#include <QtGlobal>

namespace dw::server {

// The bytes of unfinished messages that all connections together may hold.
// Each connection tells its own count; the one that goes past the limit is
// closed, so many slow senders cannot fill the server's memory.
class InputBudget
{
public:
    explicit InputBudget(qint64 limit) : m_limit(limit) {}

    // Moves a connection's share from `from` to `to` bytes. Returns false when
    // the new total is past the limit; the share is changed in either case.
    bool change(qint64 from, qint64 to)
    {
        m_used += to - from;
        return to <= from || m_used <= m_limit;
    }
    qint64 used() const { return m_used; }

private:
    qint64 m_limit;
    qint64 m_used = 0;
};

} // namespace dw::server
