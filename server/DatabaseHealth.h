#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace dw::server {

// Whether the database answers, for the health checks of a load balancer: a
// timer pings it every interval and the last result is kept, so a health
// check never waits for the database. Each change is logged once, with its
// cause; the reason a check shows is a fixed text, since the database's own
// message may name hosts or files.
class DatabaseHealth : public QObject
{
    Q_OBJECT

public:
    // ping throws DwError when the database does not answer.
    DatabaseHealth(std::function<void()> ping, std::chrono::milliseconds interval,
                   QObject* parent = nullptr);

    // Pings now, then every interval.
    void start();
    // The last result; false with the reason to show.
    bool answers(QString* why) const;

private:
    void check();

    std::function<void()> m_ping;
    QTimer m_timer;
    bool m_answers = true;
};

} // namespace dw::server
