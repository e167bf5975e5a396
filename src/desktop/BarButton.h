#pragma once

#include "editors/Buttons.h"

#include <QColor>
#include <QWidget>

class QLabel;

namespace dw {

// One square button of the navigation bar: a panel with a picture centred in
// its upper part and a word-wrapped caption beneath. Pressing a mouse button
// anywhere on it moves the panel 1 pixel right and down until release; a
// release over it runs the command.
class BarButton : public PressableWidget
{
    Q_OBJECT

public:
    static constexpr int kSize = 88;
    static constexpr int kPictureSize = 36;

    BarButton(const QString& picture, const QString& caption, QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const;
    // The panel's colour and the caption's.
    void setColours(const QColor& panel, const QColor& caption);
    QColor panelColour() const { return m_panel; }
    QString picture() const { return m_picture; }

signals:
    // Pressed or released: the panel moved.
    void moved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void pressChanged(bool down) override;

private:
    QString m_picture;
    QColor m_panel;
    QLabel* m_label = nullptr;
};

} // namespace dw
