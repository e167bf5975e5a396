#pragma once

#include <QColor>
#include <QWidget>

namespace dw {

// A plain coloured rectangle: the strips' separators and rules.
QWidget* MakeRule(QWidget* parent, const QColor& colour);

} // namespace dw
