/*
 * Builds the week's panels and puts them on the desktop picture. WeekGeometry keeps each block's
 * rectangle twice: in logical pixels for painter drawing and in picture pixels for the pixel
 * arithmetic. MakePanel and FillTitleBand paint a white panel with a coloured title band.
 * BlendBlock mixes that panel into an RGB32 background at a constant opacity. DrawBlockTitle draws
 * the titles, dates and the today frame with a painter in logical pixels. FitToScreen stretches a
 * background to the screen's size before anything is blended onto it.
 */
#include "wallpaper/Blender.h"

#include <QFont>
#include <QPainter>

namespace dw {
namespace {

// Each edge is rounded on its own, so at ratio 1.5 an edge at 3 becomes 5 (4.5 rounds up) and an
// edge at 10 becomes 15.
BlockRect Scaled(const BlockRect& r, qreal ratio)
{
    return {qRound(r.X1 * ratio), qRound(r.X2 * ratio), qRound(r.Y1 * ratio), qRound(r.Y2 * ratio)};
}

// DrawBlockTitle compares titles against this one to centre the note's title and to keep the today
// frame off the note block.
const QString NoteTitle = QStringLiteral("ЗАМЕТКИ");

} // namespace

WeekGeometry WeekGeometry::forScreen(const QSize& logicalSize, qreal devicePixelRatio)
{
    WeekGeometry g;
    g.devicePixelRatio = devicePixelRatio;
    g.logical = ScreenBlockRects(logicalSize.width(), logicalSize.height());
    for (int i = 0; i < BlockCount; ++i)
        g.physical[i] = Scaled(g.logical[i], devicePixelRatio);
    return g;
}

void FitToScreen(QImage& bitmap, const QSize& screen)
{
    // An equal size, a null bitmap or an empty screen size returns at once, without attempting a
    // scaling.
    if (bitmap.size() == screen || bitmap.isNull() || screen.isEmpty())
        return;
    QImage scaled = bitmap.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!scaled.isNull())
        bitmap = std::move(scaled);
}

void BlendBlock(QImage& background, const QImage& panel, int x, int y, int alpha)
{
    Q_ASSERT(background.format() == QImage::Format_RGB32);
    // Opaque pixels on both sides keep the result opaque: 255 blends to 255.
    const QImage source = panel.format() == QImage::Format_RGB32
                              ? panel
                              : panel.convertToFormat(QImage::Format_RGB32);
    // Only the low eight bits count, so an alpha of 300 blends as 44.
    const uint a = uint(alpha) & 0xFFu;
    const uint rest = 255 - a;

    // A panel partly off the background blends only the overlap; with no overlap the rectangle is
    // empty (bottom above top) and no row runs.
    const QRect target = QRect(QPoint(x, y), source.size()).intersected(background.rect());
    const int bytes = target.width() * 4;
    for (int row = target.top(); row <= target.bottom(); ++row) {
        // The source row is offset by y and the source column by x, because the panel's top left
        // corner sits at (x, y) in the background.
        const uchar* src = source.constScanLine(row - y) + 4 * (target.left() - x);
        uchar* dst = background.scanLine(row) + 4 * target.left();
        // Every byte alike (the compiler vectorises this); v / 255 for
        // v < 65536 is (v + 1 + (v >> 8)) >> 8.
        for (int i = 0; i < bytes; ++i) {
            // The +127 rounds to nearest: a = 125, panel 255, background 0 gives v = 32002, then
            // (32002 + 1 + 125) >> 8 = 125, which is exactly 255 * 125 / 255; the largest v,
            // 65152, stays below 65536.
            const uint v = src[i] * a + dst[i] * rest + 127;
            dst[i] = uchar((v + 1 + (v >> 8)) >> 8);
        }
    }
}

QImage MakePanel(const QSize& size, int bandHeight, QRgb band)
{
    // Format_RGB32 is chosen so that BlendBlock uses the panel without converting it.
    QImage panel(size, QImage::Format_RGB32);
    panel.fill(PanelColour);
    FillTitleBand(panel, bandHeight, band);
    return panel;
}

void FillTitleBand(QImage& panel, int bandHeight, QRgb band)
{
    // A band taller than the panel fills only the panel's rows, and a band height of zero or less
    // fills none.
    const int rows = qMin(bandHeight, panel.height());
    for (int row = 0; row < rows; ++row) {
        // Writing whole QRgb values per pixel needs 32-bit pixels, as the panels made by MakePanel
        // have.
        QRgb* line = reinterpret_cast<QRgb*>(panel.scanLine(row));
        std::fill(line, line + panel.width(), band);
    }
}

void DrawBlockTitle(QPainter& painter, const QString& title, const QString& date,
                    const BlockRect& r, const TitleStyle& style, const QString& todayKey)
{
    // The caller's pen, brush, font and render hints come back at restore().
    painter.save();
    painter.setBrush(Qt::NoBrush);

    // An empty todayKey never matches a date, so then no block is framed.
    const bool today = title != NoteTitle && !todayKey.isEmpty() && date == todayKey;
    if (today) {
        // From (X1 - 7, Y1 - 7) to (X2 + 7, Y2 + 7), the right and bottom lines
        // one pixel inside that corner, as the outline of a rectangle between
        // two corner points is drawn; an outline of Qt covers width + 1 pixels.
        const QRect frame(r.X1 - TodayFrameOutset, r.Y1 - TodayFrameOutset,
                          r.width() + 2 * TodayFrameOutset - 1,
                          r.height() + 2 * TodayFrameOutset - 1);
        // With antialiasing off, the one-pixel outline lies on whole pixels instead of spreading
        // over two.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(TodayFrameColour), 1));
        painter.drawRoundedRect(frame, TodayFrameCorner / 2.0, TodayFrameCorner / 2.0);
    }

    QFont font(style.fontName);
    // A zero or negative size taken from the settings becomes 1 point.
    font.setPointSize(qMax(1, style.pointSize));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(TitleTextColour));

    // The second corner point is inclusive, hence the -1: the text spans from X1 + 15 to X2 - 16
    // and from Y1 + 2 to Y1 + 32.
    const QRect text(QPoint(r.X1 + TitleInset, r.Y1 + TitleTop),
                     QPoint(r.X2 - TitleInset - 1, r.Y1 + TitleBottom - 1));
    if (title == NoteTitle) {
        painter.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, title);
    } else {
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, date);
    }
    painter.restore();
}

} // namespace dw
