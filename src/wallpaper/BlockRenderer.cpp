/*
 * Lays out and draws the HTML of the blocks. BlockTextBox derives, from a panel's rectangle, the
 * clip box and the narrower content area. room() turns that content area into a limit on how much
 * text can show. DrawBlockHtml shortens the HTML to that limit through HtmlForTextDocument and
 * paints it with a text document. DrawHTML2 does this for the eight blocks in order.
 */
#include "wallpaper/BlockRenderer.h"

#include "text/EditorDefaults.h"
#include "text/SafeTextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>

namespace dw {

BlockTextBox BlockTextBox::of(const BlockRect& panel)
{
    BlockTextBox b;
    b.box = QRect(panel.X1, panel.Y1, panel.width(), panel.height() - ShorterThanPanel);
    b.content = b.box.adjusted(PaddingSide, PaddingTop, -PaddingSide, -PaddingBottom);
    return b;
}

TextRoom BlockTextBox::room() const
{
    // For a 300 x 400 panel at (0, 0): content width 280 gives 141 glyphs, and box bottom 389
    // minus content top 45 gives 87 lines. The +1 counts a partial glyph or line, and a negative
    // size counts as 0.
    return {qMax(0, content.width()) / MinGlyphWidth + 1,
            qMax(0, box.bottom() - content.top()) / MinLineHeight + 1};
}

void DrawBlockHtml(QPainter& painter, const QString& html, const BlockRect& panel,
                   std::optional<TextRoom> room)
{
    if (html.isEmpty())
        return;
    const BlockTextBox b = BlockTextBox::of(panel);
    // A panel too small for a box or for a content width leaves nothing to draw.
    if (b.box.isEmpty() || b.content.width() <= 0)
        return;

    SafeTextDocument doc; // a day text opens no file
    doc.setUndoRedoEnabled(false);
    doc.setDocumentMargin(0);
    ApplyEditorDefaults(doc); // the same look as on the editing surface
    // A room given by the caller replaces the box's own, so several blocks can share one limit.
    doc.setHtml(HtmlForTextDocument(html, room.value_or(b.room())));
    doc.setTextWidth(b.content.width());

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    // Text may run into the bottom padding; the box is the limit.
    context.clip = QRectF(b.box.translated(-b.content.topLeft()));

    painter.save();
    // IntersectClip keeps any clip the caller has already set on the painter.
    painter.setClipRect(b.box, Qt::IntersectClip);
    painter.translate(b.content.topLeft());
    doc.documentLayout()->draw(&painter, context);
    painter.restore();
}

void DrawHTML2(QPainter& painter, const std::array<QString, BlockCount>& texts,
               const WeekRects& panels, const std::function<void(int block)>& beforeBlock)
{
    for (int i = 0; i < BlockCount; ++i) {
        // The hook runs even for a block whose text is empty.
        if (beforeBlock)
            beforeBlock(i);
        DrawBlockHtml(painter, texts[i], panels[i]);
    }
}

} // namespace dw
