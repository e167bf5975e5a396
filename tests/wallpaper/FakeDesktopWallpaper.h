#pragma once

#include "platform/DesktopWallpaper.h"

#include <QColor>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <atomic>

namespace dw::test {

// A desktop for the tests: it shows the last picture set on it (or the one a
// test puts there, as a user changing the wallpaper would), remembers every
// picture set, and can be made to fail or to hold a caller until released.
class FakeDesktopWallpaper final : public platform::DesktopWallpaper
{
public:
    QString name() const override { return QStringLiteral("fake"); }

    bool currentPicture(QString* path, QString* error) const override
    {
        enter();
        QMutexLocker lock(&m_lock);
        const bool ok = m_readError.isEmpty();
        if (ok)
            *path = m_current;
        else
            *error = m_readError;
        leave();
        return ok;
    }

    bool setPicture(const QString& path, QString* error) override
    {
        QMutexLocker lock(&m_lock);
        if (!m_setError.isEmpty()) {
            *error = m_setError;
            return false;
        }
        m_current = path;
        m_set.append(path);
        return true;
    }

    // The setting kept before a composition: the picture alone, read apart
    // from the reads of the current picture that the tests count and hold.
    bool readSetting(platform::WallpaperSetting* setting, QString* error) const override
    {
        QMutexLocker lock(&m_lock);
        if (!m_readError.isEmpty()) {
            *error = m_readError;
            return false;
        }
        ++m_settingReads;
        *setting = platform::WallpaperSetting{name(), m_current, {}};
        return true;
    }
    int settingReads() const { return m_settingReads; }

    QString desktopCopy() const override
    {
        QMutexLocker lock(&m_lock);
        return m_copy;
    }

    QColor backgroundColour() const override
    {
        QMutexLocker lock(&m_lock);
        return m_colour;
    }

    // What the user or another program does to the desktop.
    void show(const QString& path)
    {
        QMutexLocker lock(&m_lock);
        m_current = path;
    }
    void setDesktopCopy(const QString& path)
    {
        QMutexLocker lock(&m_lock);
        m_copy = path;
    }
    void setColour(const QColor& colour)
    {
        QMutexLocker lock(&m_lock);
        m_colour = colour;
    }
    void failReading(const QString& reason)
    {
        QMutexLocker lock(&m_lock);
        m_readError = reason;
    }
    void failSetting(const QString& reason)
    {
        QMutexLocker lock(&m_lock);
        m_setError = reason;
    }

    QString current() const
    {
        QMutexLocker lock(&m_lock);
        return m_current;
    }
    QStringList setPictures() const
    {
        QMutexLocker lock(&m_lock);
        return m_set;
    }

    // While held, a reader of the current picture waits for release(); a
    // composition reads it first, so it stays under way until then.
    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        m_gate.release(1000);
    }
    // Readers now inside currentPicture, and the most there ever were at once.
    int inside() const { return m_inside; }
    int mostInside() const { return m_mostInside; }
    int reads() const { return m_reads; }
    // The thread that read the current picture last.
    QThread* readerThread() const { return m_readerThread; }

private:
    void enter() const
    {
        const int now = ++m_inside;
        ++m_reads;
        m_readerThread = QThread::currentThread();
        int most = m_mostInside;
        while (now > most && !m_mostInside.compare_exchange_weak(most, now)) {
        }
        if (m_held)
            m_gate.acquire();
    }
    void leave() const { --m_inside; }

    mutable QMutex m_lock;
    QString m_current;
    QString m_copy;
    QColor m_colour;
    QString m_readError;
    QString m_setError;
    QStringList m_set;

    std::atomic<bool> m_held{false};
    mutable QSemaphore m_gate;
    mutable std::atomic<int> m_inside{0};
    mutable std::atomic<int> m_mostInside{0};
    mutable std::atomic<int> m_reads{0};
    mutable std::atomic<int> m_settingReads{0};
    mutable std::atomic<QThread*> m_readerThread{nullptr};
};

} // namespace dw::test
