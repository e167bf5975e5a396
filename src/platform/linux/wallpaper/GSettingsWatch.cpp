#include "platform/linux/wallpaper/GSettingsWatch.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace dw::platform {

using wallpaper::GSettingsStore;

std::shared_ptr<GSettingsWatch> GSettingsWatch::create(GSettingsFlavour flavour)
{
    std::shared_ptr<GSettingsWatch> watch(new GSettingsWatch(std::move(flavour)));
    watch->requestWatch();
    return watch;
}

GSettingsWatch::GSettingsWatch(GSettingsFlavour flavour) : m_flavour(std::move(flavour)) {}

// Once there is an application object, its thread is asked (once) to start
// watching; without one, calls keep reading the settings themselves.
void GSettingsWatch::requestWatch()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || m_watchRequested.exchange(true))
        return;
    if (QThread::currentThread() == app->thread()) {
        startWatching();
        return;
    }
    std::weak_ptr<GSettingsWatch> weak = weak_from_this();
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (const auto watch = weak.lock())
                watch->startWatching();
        },
        Qt::QueuedConnection);
}

void GSettingsWatch::startWatching()
{
    // Notifications travel through GLib's main context; a Qt event dispatcher
    // of another kind (QT_NO_GLIB) never runs it.
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        return;
    wallpaper::KeepRunningWhenSessionBusCloses();
    std::shared_ptr<GSettingsBackground> settings =
        GSettingsBackground::open(m_flavour, GSettingsStore::Notifications::ToThisThread, nullptr);
    if (!settings)
        return; // every call opens the settings and reports why it cannot
    std::weak_ptr<GSettingsWatch> weak = weak_from_this();
    settings->onChanged([weak] {
        if (const auto watch = weak.lock()) {
            watch->refresh();
            std::function<void()> listener;
            {
                QMutexLocker lock(&watch->m_lock);
                listener = watch->m_listener;
            }
            if (listener)
                listener();
        }
    });
    {
        QMutexLocker lock(&m_lock);
        m_watched = std::move(settings);
    }
    refresh();
}

bool GSettingsWatch::setListener(std::function<void()> changed)
{
    {
        QMutexLocker lock(&m_lock);
        m_listener = std::move(changed);
    }
    requestWatch();
    // Without watched settings (no GLib loop, the schema missing, a watch
    // still on its way to the GUI thread) nothing would tell of a change.
    return watched() != nullptr;
}

std::shared_ptr<GSettingsBackground> GSettingsWatch::watched() const
{
    QMutexLocker lock(&m_lock);
    return m_watched;
}

void GSettingsWatch::refresh()
{
    const std::shared_ptr<GSettingsBackground> settings = watched();
    if (!settings)
        return;
    const quint64 ticket = ++m_tickets;
    GSettingsReading reading = settings->read();
    QMutexLocker lock(&m_lock);
    if (ticket > m_cachedTicket) {
        m_cached = std::move(reading);
        m_cachedTicket = ticket;
    }
}

GSettingsReading GSettingsWatch::current()
{
    requestWatch();
    {
        QMutexLocker lock(&m_lock);
        if (m_cachedTicket > 0)
            return m_cached;
    }
    GSettingsReading reading;
    const auto settings = GSettingsBackground::open(
        m_flavour, GSettingsStore::Notifications::Dropped, &reading.error);
    return settings ? settings->read() : reading;
}

std::shared_ptr<GSettingsBackground> GSettingsWatch::settings(QString* error)
{
    requestWatch();
    std::shared_ptr<GSettingsBackground> settings = watched();
    if (!settings)
        settings =
            GSettingsBackground::open(m_flavour, GSettingsStore::Notifications::Dropped, error);
    return settings;
}

bool GSettingsWatch::write(const QString& picture, QString* error)
{
    const auto background = settings(error);
    if (!background)
        return false;
    const bool written = background->write(picture, error);
    // A write the store dropped is taken back without a notification.
    refresh();
    return written;
}

bool GSettingsWatch::readKeys(QMap<QString, QString>* values, QString* error)
{
    const auto background = settings(error);
    return background && background->readKeys(values, error);
}

bool GSettingsWatch::writeKeys(const QMap<QString, QString>& values, QString* error)
{
    const auto background = settings(error);
    if (!background)
        return false;
    const bool written = background->writeKeys(values, error);
    refresh();
    return written;
}

} // namespace dw::platform
