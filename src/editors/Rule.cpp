/*
 * Makes a rule widget; autoFillBackground makes the palette's Window colour actually paint its
 * whole area.
 */
#include "editors/Rule.h"

#include <QPalette>

namespace dw {

QWidget* MakeRule(QWidget* parent, const QColor& colour)
{
    auto* rule = new QWidget(parent);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, colour);
    rule->setPalette(palette);
    return rule;
}

} // namespace dw
