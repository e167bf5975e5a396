#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace dw {

// What text without its own font, size or colour looks like, both on the
// editing surface and on the desktop, so that the desktop shows a text the way
// it was typed.
inline constexpr const char* DefaultTextFontFamily = "Tahoma";
inline constexpr int DefaultTextPixelSize = 11;
inline constexpr QRgb DefaultTextColour = 0xff000000; // black

// Paragraphs sit directly on each other, without the margins a browser adds.
inline constexpr const char* DefaultTextStyleSheet = "p { margin-top: 0px; margin-bottom: 0px; }";

inline QFont DefaultTextFont()
{
    QFont font(QString::fromLatin1(DefaultTextFontFamily));
    font.setPixelSize(DefaultTextPixelSize);
    return font;
}

} // namespace dw
