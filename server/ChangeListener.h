#pragma once

#include "server/RateLimitedLog.h"
#include "server/SyncDatabase.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSqlDriver>
#include <QString>
#include <QTimer>
#include <chrono>

namespace dw::server {

// Hears the change notices of the other server instances on one PostgreSQL
// database. It keeps a connection of its own that runs nothing but LISTEN and
// a check now and then, so a notice is read as soon as it arrives and never
// waits behind a batch of requests. Every payload is read with
// ParseChangeNotice; a malformed one is dropped with a (rate-limited) log
// line, and the notices of its own instance are skipped: that instance
// pushed its change itself. Lives on the thread that calls start(), which
// needs an event loop.
//
// A lost connection (the database restarted, the network broke) is logged
// and opened again, after 1 s, then twice as long each time up to 30 s.
// Changes other instances store meanwhile reach no client of this instance:
// a planner sees them at its next GET_CURRENT_WEEK, which it sends at every
// reconnection, or when an edit of its own to that text comes back outdated.
// Nothing is lost; it is told late.
class ChangeListener : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        std::chrono::milliseconds checkEvery{2000};
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{30000};
    };

    ChangeListener(const DatabaseSettings& settings, const QString& description,
                   const QString& ownInstance, Timing timing, QObject* parent = nullptr);
    ~ChangeListener() override;

    // Opens the connection and listens; a failure is logged and tried again.
    void start();
    bool listening() const { return m_listening; }

signals:
    // Another instance stored the history entry entryId of this account.
    void changedElsewhere(qint64 account, qint64 entryId);

private:
    bool open(QString* why);
    void close();
    void check();
    void lost(const QString& why);
    void tryAgain();
    void onNotification(const QString& name, QSqlDriver::NotificationSource source,
                        const QVariant& payload);

    DatabaseSettings m_settings;
    QString m_description;
    QString m_ownInstance;
    Timing m_timing;
    QString m_connection; // the QSqlDatabase connection's name
    bool m_listening = false;
    QTimer m_check;
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry;
    QElapsedTimer m_clock;
    RateLimitedLog m_badNotices;
};

} // namespace dw::server
