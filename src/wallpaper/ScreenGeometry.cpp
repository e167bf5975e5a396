/*
 * Reports the primary screen's logical size and pixel ratio. When a function has been installed
 * through SetScreenGeometrySource, that function answers every call instead.
 */
#include "wallpaper/ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace dw {
namespace {

std::function<ScreenGeometry()>& source()
{
    static std::function<ScreenGeometry()> replaced;
    return replaced;
}

} // namespace

QSize ScreenGeometry::physicalSize() const
{
    // Example: 1280x720 logical at ratio 1.5 gives 1920x1080, with qRound rounding each side
    // separately.
    return QSize(qRound(size.width() * devicePixelRatio), qRound(size.height() * devicePixelRatio));
}

ScreenGeometry PrimaryScreenGeometry()
{
    if (source())
        return source()();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return {screen->size(), screen->devicePixelRatio()};
}

void SetScreenGeometrySource(std::function<ScreenGeometry()> replacement)
{
    source() = std::move(replacement);
}

} // namespace dw
