/*
 * Draws and drives the planner's buttons. Picture renders SVG resources to pixmaps, cached by
 * name, size and pixel ratio. PressableWidget tracks hover and press state, calls the virtual
 * pressChanged on each press and release, and emits clicked on a left release inside it.
 * PictureButton and PanelButton override pressChanged to shift themselves by one pixel, and each
 * paints from its own state.
 */
#include "editors/Buttons.h"

#include "logging/ErrLog.h"

#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace dw {

QPixmap Picture(const QString& name, const QSize& size, qreal devicePixelRatio)
{
    // A function-static cache that is never cleared. A failed render returns before insert, so it
    // is not cached and is tried and logged again on every call.
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1@%2x%3@%4")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    if (!renderer.isValid()) {
        WriteErrLog(QStringLiteral("Picture: no picture named ") + name);
        return {};
    }
    // The image is in device pixels: a 32 x 32 picture at ratio 1.5 becomes 48 x 48, and
    // setDevicePixelRatio below makes it draw back at 32 x 32 logical.
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}

void PressableWidget::pressChanged(bool)
{
    update();
}

void PressableWidget::mousePressEvent(QMouseEvent* event)
{
    // A button outside the press set, or a second press while one is held, is ignored, so
    // pressChanged(true) and pressChanged(false) alternate.
    if (!(event->button() & m_pressButtons) || m_down)
        return;
    m_down = true;
    pressChanged(true);
}

void PressableWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (!(event->button() & m_pressButtons) || !m_down)
        return;
    m_down = false;
    // Back in place before its command runs (which may hide it).
    pressChanged(false);
    // Only a left release inside the widget's own rect counts: dragging off before releasing
    // cancels the click, and other press buttons never click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void PressableWidget::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void PressableWidget::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

PictureButton::PictureButton(const QString& picture, const QSize& pictureSize, QWidget* parent)
    : PressableWidget(parent), m_picture(picture), m_pictureSize(pictureSize)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(pictureSize);
}

void PictureButton::setPicture(const QString& name)
{
    m_picture = name;
    update();
}

void PictureButton::setCaption(const QString& caption, const QColor& colour)
{
    m_caption = caption;
    m_captionColour = colour;
    update();
}

void PictureButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QString name = isHovered() && !m_hoverPicture.isEmpty() ? m_hoverPicture : m_picture;
    const QPixmap pixmap = Picture(name, m_pictureSize, devicePixelRatioF());
    // The picture is centred horizontally at the top; a caption takes the area beneath it.
    const int x = (width() - m_pictureSize.width()) / 2;
    painter.drawPixmap(x, 0, pixmap);
    if (!m_caption.isEmpty()) {
        painter.setPen(m_captionColour);
        painter.setFont(font());
        const QRect text(0, m_pictureSize.height(), width(), height() - m_pictureSize.height());
        painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_caption);
    }
}

void PictureButton::pressChanged(bool down)
{
    // The one-pixel shift depends on down and up alternating, which the base class's m_down guard
    // keeps. pressed is emitted only on the way down.
    move(pos() + (down ? QPoint(1, 1) : QPoint(-1, -1)));
    if (down)
        emit pressed();
}

PanelButton::PanelButton(const QString& caption, const QSize& size, QWidget* parent)
    : PressableWidget(parent), m_caption(caption)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(size);
}

void PanelButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_colour);
    painter.setPen(textColour());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_caption);
}

void PanelButton::pressChanged(bool down)
{
    if (m_pressEffect)
        move(pos() + (down ? QPoint(1, 1) : QPoint(-1, -1)));
}

} // namespace dw
