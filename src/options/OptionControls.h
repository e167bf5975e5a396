#pragma once

#include "editors/Buttons.h"

#include <QColor>
#include <QLineEdit>
#include <QWidget>

class QLabel;

namespace dw {

// The options page's colours: the group panels' green and their header strip.
inline const QColor kGroupHeader(165, 206, 193);

// A group of the options page: a green panel with a light header strip whose
// caption (indented by three spaces) is set in bold Tahoma. The controls go
// into body(), whose font is Comic Sans MS.
class GroupPanel : public QWidget
{
    Q_OBJECT

public:
    GroupPanel(const QString& caption, QWidget* parent = nullptr);

    // Where the group's controls go: the header strip beside the caption,
    // and the body below it.
    QWidget* header() const { return m_header; }
    QWidget* body() const { return m_body; }

    static constexpr int HeaderHeight = 20;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_header;
    QLabel* m_caption;
    QWidget* m_body;
};

// A button of the options page: a green panel with a hand cursor and its
// caption in the button-face colour; the caption takes the tool-tip text
// colour while the pointer is over it, and the button moves one pixel right
// and down while pressed.
class OptionButton : public PressableWidget
{
    Q_OBJECT

public:
    OptionButton(const QString& caption, QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    QColor captionColour() const;
    // A button on a green panel needs another face to be seen.
    void setFace(const QColor& face) { m_face = face; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    QColor m_face;
};

// A hotkey field: one centred character. Only Backspace, Tab, the digits and
// the Latin letters are taken; a key replaces what the field held, letters
// show upper-case, and Backspace empties the field.
class HotKeyEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit HotKeyEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace dw
