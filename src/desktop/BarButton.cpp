#include "desktop/BarButton.h"

#include "editors/Buttons.h"
#include "editors/Look.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace dw {
namespace {

constexpr int kPictureTop = 8;
constexpr int kCaptionTop = kPictureTop + BarButton::kPictureSize + 2;

} // namespace

BarButton::BarButton(const QString& picture, const QString& caption, QWidget* parent)
    : QWidget(parent), m_picture(picture), m_panel(QColor(240, 240, 240))
{
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The caption passes its mouse presses to the panel.
    m_label = new QLabel(caption, this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label->setWordWrap(true);
    m_label->setGeometry(2, kCaptionTop, kSize - 4, kSize - kCaptionTop);
    m_label->setFont(NamedFont(QStringLiteral("Tahoma"), 11));
    setColours(m_panel, Qt::black);
}

void BarButton::setCaption(const QString& caption)
{
    m_label->setText(caption);
}

QString BarButton::caption() const
{
    return m_label->text();
}

void BarButton::setColours(const QColor& panel, const QColor& caption)
{
    m_panel = panel;
    QPalette colours = m_label->palette();
    colours.setColor(QPalette::WindowText, caption);
    m_label->setPalette(colours);
    update();
}

void BarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_panel);
    const QPixmap pixmap =
        Picture(m_picture, QSize(kPictureSize, kPictureSize), devicePixelRatioF());
    painter.drawPixmap((width() - kPictureSize) / 2, kPictureTop, pixmap);
}

void BarButton::mousePressEvent(QMouseEvent* event)
{
    if (m_down)
        return;
    m_down = true;
    move(pos() + QPoint(1, 1));
    emit moved();
    event->accept();
}

void BarButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_down)
        return;
    m_down = false;
    move(pos() - QPoint(1, 1));
    emit moved();
    // The panel is back in place before its command runs (which may hide the bar).
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace dw
