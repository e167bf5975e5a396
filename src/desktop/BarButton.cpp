/*
 * A fixed-size square button for a bar. It paints a panel colour, with a picture centred near the
 * top and a word-wrapped caption label below it. setColours stores the panel colour for paintEvent
 * and puts the caption colour into the label's palette. pressChanged shifts the whole button one
 * pixel diagonally while it is held down and emits moved, so the button looks pressed.
 */
#include "desktop/BarButton.h"

#include "editors/Buttons.h"
#include "editors/Look.h"

#include <QLabel>
#include <QPainter>

namespace dw {
namespace {

constexpr int kPictureTop = 8;
// The caption starts two pixels below the bottom of the picture.
constexpr int kCaptionTop = kPictureTop + BarButton::kPictureSize + 2;

} // namespace

BarButton::BarButton(const QString& picture, const QString& caption, QWidget* parent)
    : PressableWidget(parent), m_picture(picture), m_panel(QColor(240, 240, 240))
{
    // Any mouse button presses the panel; only the left one runs the command.
    setPressButtons(Qt::AllButtons);
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The caption passes its mouse presses to the panel.
    m_label = new QLabel(caption, this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label->setWordWrap(true);
    // The label leaves a two-pixel margin on each side and fills the rest of the square below the
    // picture.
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
    // The picture is requested at the widget's device pixel ratio, and it is drawn horizontally
    // centred in the square.
    const QPixmap pixmap =
        Picture(m_picture, QSize(kPictureSize, kPictureSize), devicePixelRatioF());
    painter.drawPixmap((width() - kPictureSize) / 2, kPictureTop, pixmap);
}

void BarButton::pressChanged(bool down)
{
    // Down moves the button by (1,1) and up moves it back by (-1,-1). Its position is only
    // restored when down and up calls alternate.
    move(pos() + (down ? QPoint(1, 1) : QPoint(-1, -1)));
    emit moved();
}

} // namespace dw
