/*
 * Implements the three hand-drawn controls of the options page. The group panel has no layout
 * manager, so it places its header strip, caption and body itself on every resize. The flat button
 * paints its own face colour and takes its caption colours from the palette it inherits from the
 * page. The hotkey field screens typed keys itself, while a validator and a textChanged handler
 * cover text that arrives by paste or setText.
 */
#include "options/OptionControls.h"

#include "editors/Look.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpressionValidator>

namespace dw {

GroupPanel::GroupPanel(const QString& caption, QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette green = palette();
    green.setColor(QPalette::Window, kAccent);
    green.setColor(QPalette::WindowText, Qt::white);
    setPalette(green);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setAutoFillBackground(true);
    QPalette light = m_header->palette();
    light.setColor(QPalette::Window, kGroupHeader);
    light.setColor(QPalette::WindowText, Qt::black);
    m_header->setPalette(light);
    m_caption = new QLabel(QStringLiteral("   ") + caption.trimmed(), m_header);
    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setFont(NamedFont(QStringLiteral("Tahoma"), 12, QFont::Bold));

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 13));
}

// Nothing else positions the children, so each resize stretches the header and caption across the
// full width at HeaderHeight and gives the body the rest. For example, a 222×236 panel gets a
// 222×216 body starting at y 20.
void GroupPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_header->setGeometry(0, 0, width(), HeaderHeight);
    m_caption->setGeometry(0, 0, width(), HeaderHeight);
    m_body->setGeometry(0, HeaderHeight, width(), height() - HeaderHeight);
}

OptionButton::OptionButton(const QString& caption, QWidget* parent)
    : PressableWidget(parent), m_caption(caption), m_face(kAccent)
{
    setCursor(Qt::PointingHandCursor);
    setFont(NamedFont(QStringLiteral("Comic Sans MS"), 12));
    // Hover events are requested so that the caption can change colour while the pointer is over
    // the button.
    setAttribute(Qt::WA_Hover);
}

// The colours come from the palette rather than constants. The options page sets Button to light
// grey and ToolTipText to black, so the caption is light on the face and turns black under the
// pointer.
QColor OptionButton::captionColour() const
{
    const QPalette colours = palette();
    return isHovered() ? colours.color(QPalette::ToolTipText) : colours.color(QPalette::Button);
}

void OptionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Pressed, the face moves one pixel right and down.
    const QRect face = isDown() ? rect().translated(1, 1) : rect();
    painter.fillRect(face, m_face);
    painter.setPen(captionColour());
    painter.setFont(font());
    painter.drawText(face, Qt::AlignCenter, m_caption);
}

HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    // The one-character limit, together with a validator that allows at most one ASCII digit or
    // letter, bounds pasted text the same way as typed keys.
    setMaxLength(1);
    setAlignment(Qt::AlignCenter);
    // Pasted text obeys the same rule as typed keys.
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Za-z]?")), this));
    // edHKmainChange: whatever reaches the field shows upper-case.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Calling setText here fires textChanged again, but that second call stops at once because
        // the text is already upper-case.
        const QString upper = text.toUpper();
        if (upper != text)
            setText(upper);
    });
}

// Tab and Backtab pass through so that focus can still move. Any other key must produce exactly
// one character, and that character then replaces the whole field; typing 'q' over 'A' leaves 'Q'.
void HotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Backspace) {
        clear();
        return;
    }
    const QString text = event->text();
    // The check for code below 128 limits isDigit and isLetter, which accept any Unicode digit or
    // letter, to ASCII.
    const bool digitOrLetter =
        text.size() == 1 && text[0].unicode() < 128 && (text[0].isDigit() || text[0].isLetter());
    if (!digitOrLetter)
        return; // any other key is discarded
    setText(text.toUpper());
}

} // namespace dw
