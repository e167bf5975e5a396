#pragma once

#include "editors/Look.h"

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

namespace dw {

// One of the build's pictures (":/pictures/<name>.svg") drawn at `size`
// logical pixels for a screen of `devicePixelRatio`, so it stays sharp on
// high-density screens. An unknown name gives a null pixmap and a log line.
QPixmap Picture(const QString& name, const QSize& size, qreal devicePixelRatio);

// A widget the user clicks like a button: it knows whether the pointer is
// over it and whether a mouse button is held on it, and says clicked when the
// left button comes up over it. The buttons of the planner differ only in how
// they look pressed, which pressChanged gives them the place for.
class PressableWidget : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    bool isDown() const { return m_down; }
    bool isHovered() const { return m_hover; }

signals:
    void clicked();

protected:
    // The mouse buttons that press it; the left one unless told otherwise.
    void setPressButtons(Qt::MouseButtons buttons) { m_pressButtons = buttons; }
    // A button went down on it (true) or came up again (false, before any
    // clicked). Repaints unless overridden.
    virtual void pressChanged(bool down);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Qt::MouseButtons m_pressButtons = Qt::LeftButton;
    bool m_hover = false;
    bool m_down = false;
};

// A picture that acts as a button: hand cursor, an optional caption below the
// picture, a second picture while the pointer is over it, and the press
// effect (1 pixel right and down while a mouse button is held). It never
// takes the keyboard focus, so the editors keep their selection.
class PictureButton : public PressableWidget
{
    Q_OBJECT

public:
    PictureButton(const QString& picture, const QSize& pictureSize, QWidget* parent = nullptr);

    void setPicture(const QString& name);
    QString picture() const { return m_picture; }
    // Shown while the pointer is over the button; empty for none.
    void setHoverPicture(const QString& name) { m_hoverPicture = name; }
    void setCaption(const QString& caption, const QColor& colour);
    QString caption() const { return m_caption; }
    // The control's weekday or command number, as the hosts need it.
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

signals:
    // The left button went down on it (the day arrows act on this).
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void pressChanged(bool down) override;

private:
    QString m_picture;
    QString m_hoverPicture;
    QSize m_pictureSize;
    QString m_caption;
    QColor m_captionColour;
    int m_tag = 0;
};

// A panel used as a button ("OK", "Отмена"): a flat coloured box with a
// centred caption that turns white while the pointer is over it.
class PanelButton : public PressableWidget
{
    Q_OBJECT

public:
    PanelButton(const QString& caption, const QSize& size, QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    void setColour(const QColor& colour) { m_colour = colour; }
    // The press effect of the note frame and the dialogs.
    void setPressEffect(bool on) { m_pressEffect = on; }
    QColor textColour() const { return isHovered() ? Qt::white : Qt::black; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void pressChanged(bool down) override;

private:
    QString m_caption;
    QColor m_colour = kAccent;
    bool m_pressEffect = false;
};

} // namespace dw
