#pragma once

#include "wallpaper/WallpaperService.h"

#include <QSemaphore>
#include <QtTest>
#include <atomic>

namespace dw::test {

// A real composition of `service` held at its first stopping point on the
// drawing thread until release(): "a composition is under way" for as long
// as a test needs. The composition running when it is made ends first.
class HeldComposition
{
public:
    enum class Start
    {
        ForShownBlocks, // compose()
        EvenIfHidden,   // composeEvenIfHidden(), as a rotation step
    };

    explicit HeldComposition(WallpaperService& service, Start start = Start::ForShownBlocks)
        : m_service(service)
    {
        QVERIFY(m_service.waitForComposition(std::chrono::seconds(60)));
        m_service.setStageHook([this](CompositionStage) {
            if (!m_held.exchange(true)) {
                m_reached.release();
                m_goOn.acquire();
            }
        });
        const bool started =
            start == Start::ForShownBlocks ? m_service.compose() : m_service.composeEvenIfHidden();
        QVERIFY(started);
        QVERIFY(m_reached.tryAcquire(1, 60000));
    }

    // Lets it go on, and waits for it to end.
    ~HeldComposition()
    {
        release();
        m_service.setStageHook({});
        m_service.waitForComposition(std::chrono::seconds(60));
    }

    void release()
    {
        if (!m_released.exchange(true))
            m_goOn.release();
    }

private:
    WallpaperService& m_service;
    QSemaphore m_reached;
    QSemaphore m_goOn;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_released{false};
};

} // namespace dw::test
