/*
 * Holds one process-wide, replaceable source of now() behind a mutex, so setSource and now may run
 * on different threads; an empty source falls back to the system clock.
 */
#include "common/Clock.h"

#include <QMutex>

namespace dw {
namespace {
QMutex sourceLock;
std::function<QDateTime()>& source()
{
    static std::function<QDateTime()> s;
    return s;
}
} // namespace

QDateTime Clock::now()
{
    QMutexLocker lock(&sourceLock);
    return source() ? source()() : QDateTime::currentDateTime();
}

void Clock::setSource(std::function<QDateTime()> s)
{
    QMutexLocker lock(&sourceLock);
    source() = std::move(s);
}

void Clock::pin(const QDateTime& moment)
{
    setSource([moment] { return moment; });
}

} // namespace dw
