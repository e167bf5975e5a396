#pragma once

#include "wallpaper/WeekHelpers.h"

#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>

class QPainter;

namespace dw {

// Colours of the week on the desktop.
inline constexpr QRgb PanelColour = qRgb(255, 255, 255);
inline constexpr QRgb TitleBandColour = qRgb(25, 174, 132);
inline constexpr QRgb WeekendBandColour = qRgb(255, 204, 153); // Saturday and Sunday
inline constexpr QRgb FallbackBackgroundColour = qRgb(7, 97, 194);
inline constexpr QRgb TodayFrameColour = qRgb(255, 255, 255);
inline constexpr QRgb TitleTextColour = qRgb(0, 0, 0);

// Geometry in logical pixels.
inline constexpr int TitleBandHeight = 35;
inline constexpr int TitleInset = 15; // from the panel's sides
inline constexpr int TitleTop = 2;    // text band from 2 to 33 below the top
inline constexpr int TitleBottom = 33;
inline constexpr int TodayFrameOutset = 7; // outside the panel
inline constexpr int TodayFrameCorner = 20;

// The block places on a screen, both in logical pixels (for drawing with a
// painter scaled by the device pixel ratio) and in pixels of the picture
// (for the pixel arithmetic of the panels).
struct WeekGeometry
{
    WeekRects logical;
    WeekRects physical;
    qreal devicePixelRatio = 1.0;

    static WeekGeometry forScreen(const QSize& logicalSize, qreal devicePixelRatio);
};

// Stretches `bitmap` to exactly `screen` pixels, aspect ratio not kept, unless
// it has that size already. A scaling that fails leaves the bitmap as it was.
void FitToScreen(QImage& bitmap, const QSize& screen);

// Blends the whole of `panel` onto `background` (Format_RGB32) with its top
// left corner at (x, y), with the constant opacity `alpha` (its low eight bits;
// the panel's own alpha channel is ignored): per channel
//   result = (panel * a + background * (255 - a)) / 255,
// rounded to the nearest integer (the sum never falls halfway between two).
// The parts outside the background are left out.
void BlendBlock(QImage& background, const QImage& panel, int x, int y, int alpha);

// An empty panel of `size` pixels: white, with a title band of `bandHeight`
// pixels across its top in `band`.
QImage MakePanel(const QSize& size, int bandHeight, QRgb band);
// Refills the title band of a panel made by MakePanel.
void FillTitleBand(QImage& panel, int bandHeight, QRgb band);

// Font and size (points) of titles and dates.
struct TitleStyle
{
    QString fontName;
    int pointSize = 8;
    bool operator==(const TitleStyle&) const = default;
};

// Draws a block's title and date into its title band with `painter` (in
// logical pixels): the note's title centred, a day's title on the left and its
// date on the right, in bold black on one line. A day block whose date is
// `todayKey` also gets a white frame with rounded corners just outside it.
void DrawBlockTitle(QPainter& painter, const QString& title, const QString& date,
                    const BlockRect& r, const TitleStyle& style, const QString& todayKey);

} // namespace dw
