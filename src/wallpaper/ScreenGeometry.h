#pragma once

#include <QSize>
#include <functional>

namespace dw {

// The primary screen as a composition needs it: its size in logical pixels
// (the unit of every geometry constant of the week) and its device pixel
// ratio. The composed picture has the screen's physical size.
struct ScreenGeometry
{
    QSize size;
    qreal devicePixelRatio = 1.0;

    QSize physicalSize() const;
    bool isValid() const { return !size.isEmpty() && devicePixelRatio > 0; }
    bool operator==(const ScreenGeometry&) const = default;
};

// The primary screen now, read on the GUI thread; invalid when there is no
// screen. Tests and tools replace the source; an empty function restores it.
ScreenGeometry PrimaryScreenGeometry();
void SetScreenGeometrySource(std::function<ScreenGeometry()> source);

} // namespace dw
