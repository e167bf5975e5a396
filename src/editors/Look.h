#pragma once

#include <QColor>
#include <QFont>
#include <QLatin1String>
#include <QString>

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

} // namespace dw
