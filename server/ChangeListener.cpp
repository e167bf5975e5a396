/*
 * Keeps one PostgreSQL connection of its own, subscribed to the change channel, and turns each
 * valid notice from another instance into a changedElsewhere signal. start() opens it, or arms the
 * single-shot retry timer. Once it is open, the check timer runs a trivial query that both pulls
 * in waiting notices and finds a dead link. A failed check goes through lost(), which closes the
 * connection and restarts the delay at its first value; tryAgain() doubles the delay on each
 * failure, up to the longest one.
 */
#include "server/ChangeListener.h"

#include "server/ChangeNotice.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

namespace dw::server {
namespace {

// QSqlDatabase connections are named per process, so each listener needs a distinct name; the
// atomic counter keeps names apart even when listeners are built on different threads.
QString UniqueListenerName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("deskweek-sync-listener-%1").arg(++counter);
}

// Operators find the connection in pg_stat_activity by its name. A server
// that does not answer makes the open fail within the time-out instead of
// holding the database thread; over TCP, keep-alives find a dead peer.
const QString kConnectOptions =
    QStringLiteral("application_name=deskweek-sync-listener;connect_timeout=10;"
                   "keepalives_idle=30;keepalives_interval=10;keepalives_count=3");

// At most this many lines about malformed notices a minute.
constexpr int kBadNoticeLines = 5;
constexpr qint64 kBadNoticeWindowMs = 60 * 1000;

} // namespace

ChangeListener::ChangeListener(const DatabaseSettings& settings, const QString& description,
                               const QString& ownInstance, Timing timing, QObject* parent)
    : QObject(parent), m_settings(settings), m_description(description), m_ownInstance(ownInstance),
      m_timing(timing), m_connection(UniqueListenerName()), m_check(this), m_retry(this),
      m_nextRetry(timing.firstRetry),
      m_badNotices(kBadNoticeLines, kBadNoticeWindowMs,
                   [](bool, const QString& line) { qWarning().noquote() << line; })
{
    m_clock.start();
    m_check.setInterval(m_timing.checkEvery);
    connect(&m_check, &QTimer::timeout, this, &ChangeListener::check);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ChangeListener::tryAgain);
}

ChangeListener::~ChangeListener()
{
    close();
}

void ChangeListener::start()
{
    QString why;
    if (open(&why)) {
        m_check.start();
        return;
    }
    qWarning().noquote() << "cannot listen for other instances' changes in" << m_description
                         << "- trying again:" << EscapedForLog(why);
    m_retry.start(m_nextRetry);
}

// The handle is scoped so that no copy of it is alive when removeDatabase runs, which Qt expects
// of every copy of a named connection.
bool ChangeListener::open(QString* why)
{
    bool subscribed = false;
    {
        QSqlDatabase db = AddPostgresConnection(m_settings, m_connection);
        db.setConnectOptions(kConnectOptions);
        if (!db.open()) {
            *why = db.lastError().text();
        } else if (!db.driver()->subscribeToNotification(QString::fromLatin1(kChangeChannel))) {
            *why = db.driver()->lastError().text();
        } else {
            // Notices arrive through the driver's signal; close() undoes this with
            // disconnect(this).
            connect(db.driver(),
                    qOverload<const QString&, QSqlDriver::NotificationSource, const QVariant&>(
                        &QSqlDriver::notification),
                    this, &ChangeListener::onNotification);
            subscribed = true;
        }
    }
    if (!subscribed) {
        // A failed open leaves no named connection behind, so the next try adds it afresh and
        // close() finds nothing to do.
        QSqlDatabase::removeDatabase(m_connection);
        return false;
    }
    m_listening = true;
    return true;
}

void ChangeListener::close()
{
    // Cleared first, so a check() that runs while the connection is gone does nothing.
    m_listening = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        // Cuts every driver signal to this object before the connection is closed and removed.
        db.driver()->disconnect(this);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void ChangeListener::check()
{
    if (!m_listening)
        return;
    // A query on a listening connection also reads the notices that came
    // with its answer; the driver hands them over right after.
    bool answered = false;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        // The driver may have closed a connection it found broken.
        if (db.isOpen()) {
            QSqlQuery query(db);
            answered = query.exec(QStringLiteral("SELECT 1"));
            failure = query.lastError().text();
        }
    }
    // Hands the log of bad notices the current time on every check, not only when a bad notice
    // arrives.
    m_badNotices.flush(m_clock.elapsed());
    // A failed query and a connection the driver already closed both count as lost; an empty error
    // text is replaced so the log line still gives a reason.
    if (!answered)
        lost(failure.trimmed().isEmpty() ? QStringLiteral("the connection was closed") : failure);
}

void ChangeListener::lost(const QString& why)
{
    qWarning().noquote() << QStringLiteral("lost the connection that listens for other "
                                           "instances' changes in %1 - their changes reach no "
                                           "client here until it is back: %2")
                                .arg(m_description, EscapedForLog(why));
    m_check.stop();
    close();
    // Each loss starts the back-off again from the first delay, 1 s with the default Timing.
    m_nextRetry = m_timing.firstRetry;
    m_retry.start(m_nextRetry);
}

void ChangeListener::tryAgain()
{
    QString why;
    if (open(&why)) {
        qInfo().noquote() << "listening for other instances' changes in" << m_description
                          << "again";
        m_nextRetry = m_timing.firstRetry;
        m_check.start();
        return;
    }
    // With the defaults, the waits after a loss run 1 s, then 2, 4, 8, 16, then 30 s on every
    // later failure.
    m_nextRetry = std::min(m_nextRetry * 2, m_timing.longestRetry);
    qWarning().noquote() << "cannot listen for other instances' changes in" << m_description
                         << "- next try in" << m_nextRetry.count() / 1000.0
                         << "s:" << EscapedForLog(why);
    m_retry.start(m_nextRetry);
}

void ChangeListener::onNotification(const QString& name, QSqlDriver::NotificationSource,
                                    const QVariant& payload)
{
    if (name != QLatin1String(kChangeChannel))
        return;
    const QString text = payload.toString();
    const auto notice = ParseChangeNotice(text);
    if (!notice) {
        // Anyone who may connect to the database may send on the channel.
        m_badNotices.write(m_clock.elapsed(),
                           QStringLiteral("dropped a change notice that is not \"<instance> "
                                          "<account> <entry>\": ") +
                               text.left(kMaxChangeNoticeLength),
                           true);
        return;
    }
    // Hex ids may differ only in letter case, so this instance's own notices are recognized
    // case-insensitively and skipped.
    if (notice->instanceId.compare(m_ownInstance, Qt::CaseInsensitive) == 0)
        return;
    emit changedElsewhere(notice->account, notice->entryId);
}

} // namespace dw::server
