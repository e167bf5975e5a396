#include "server/DatabaseHealth.h"

#include "common/DwError.h"

#include <QDebug>

namespace dw::server {

DatabaseHealth::DatabaseHealth(std::function<void()> ping, std::chrono::milliseconds interval,
                               QObject* parent)
    : QObject(parent), m_ping(std::move(ping))
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &DatabaseHealth::check);
}

void DatabaseHealth::start()
{
    check();
    m_timer.start();
}

bool DatabaseHealth::answers(QString* why) const
{
    if (!m_answers && why)
        *why = QStringLiteral("the database does not answer");
    return m_answers;
}

void DatabaseHealth::check()
{
    try {
        m_ping();
        if (!m_answers)
            qInfo("health check: the database answers again");
        m_answers = true;
    } catch (const DwError& e) {
        if (m_answers)
            qWarning().noquote() << "health check: the database does not answer:" << e.message();
        m_answers = false;
    }
}

} // namespace dw::server
