#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace dw {

// The interface's accent colour and its two companions.
inline const QColor kAccent(25, 174, 132);
inline const QColor kAccentLight(29, 201, 153);
inline const QColor kAccentDark(16, 116, 88);
// Nearly the accent: what should all but vanish into it (the calendar's days
// of the neighbouring months).
inline const QColor kAccentFaint(25, 170, 132);
// The light grey face of the pages and dialogs.
inline const QColor kPageFace(240, 240, 240);

// The interface's font families, by their role.
inline constexpr QLatin1String kBodyFont("Tahoma");
inline constexpr QLatin1String kHeadingFont("Segoe UI Semibold");
inline constexpr QLatin1String kTitleFont("Comic Sans MS");
inline constexpr QLatin1String kCalendarFont("Segoe UI");

// A font asked for by name. Where the desktop lacks it, its nearest match is
// used; a family named with its weight ("Segoe UI Semibold") also asks for
// the plain family at that weight, which is how other systems ship it.
QFont NamedFont(const QString& family, int pixelSize, int weight = QFont::Normal);

// One of the build's pictures (":/pictures/<name>.svg") drawn at `size`
// logical pixels for a screen of `devicePixelRatio`, so it stays sharp on
// high-density screens. An unknown name gives a null pixmap and a log line.
QPixmap Picture(const QString& name, const QSize& size, qreal devicePixelRatio);

// A picture that acts as a button: hand cursor, an optional caption below the
// picture, a second picture while the pointer is over it, and the press
// effect (1 pixel right and down while a mouse button is held). It never
// takes the keyboard focus, so the editors keep their selection.
class PictureButton : public QWidget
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
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_picture;
    QString m_hoverPicture;
    QSize m_pictureSize;
    QString m_caption;
    QColor m_captionColour;
    bool m_hover = false;
    bool m_down = false;
    int m_tag = 0;
};

// A panel used as a button ("OK", "Отмена"): a flat coloured box with a
// centred caption that turns white while the pointer is over it.
class PanelButton : public QWidget
{
    Q_OBJECT

public:
    PanelButton(const QString& caption, const QSize& size, QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    void setColour(const QColor& colour) { m_colour = colour; }
    // The press effect of the note frame and the dialogs.
    void setPressEffect(bool on) { m_pressEffect = on; }
    QColor textColour() const { return m_hover ? Qt::white : Qt::black; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_caption;
    QColor m_colour = kAccent;
    bool m_pressEffect = false;
    bool m_hover = false;
    bool m_down = false;
};

// A plain coloured rectangle: the strips' separators and rules.
QWidget* MakeRule(QWidget* parent, const QColor& colour);

} // namespace dw
