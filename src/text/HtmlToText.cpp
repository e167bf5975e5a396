#include "text/HtmlToText.h"

#include "text/SafeTextDocument.h"
#include "text/StoredTextHtml.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>

namespace dw {
namespace {

// The visible text of one paragraph. QTextDocument keeps <br> as U+2028 and
// pictures as U+FFFC.
QString BlockText(const QTextBlock& block)
{
    QString text = block.text();
    if (text.endsWith(QChar::LineSeparator)) // a final <br> only gives an empty paragraph height
        text.chop(1);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case QChar::LineSeparator:
            out += QLatin1Char('\n');
            break;
        case QChar::Nbsp:
            out += QLatin1Char(' ');
            break;
        case QChar::ObjectReplacementCharacter:
        case QChar::SoftHyphen:
            break;
        default:
            out += c;
        }
    }
    return out;
}

void AppendLines(QTextFrame::iterator it, QStringList& lines);

QString TableRowText(QTextTable* table, int row)
{
    QStringList cells;
    for (int column = 0; column < table->columns(); ++column) {
        const QTextTableCell cell = table->cellAt(row, column);
        if (cell.row() != row || cell.column() != column)
            continue; // covered by a spanning cell already written
        QStringList cellLines;
        AppendLines(cell.begin(), cellLines);
        cells << cellLines.join(QLatin1Char(' '));
    }
    return cells.join(QLatin1Char('\t'));
}

// Walks a frame's paragraphs and nested frames in reading order.
// QTextDocument puts an empty paragraph after every table, and one before a
// table that opens its frame; they hold the cursor in an editor but are no
// lines of the text.
void AppendLines(QTextFrame::iterator it, QStringList& lines)
{
    bool first = true;
    bool leadingEmpty = false;
    bool afterFrame = false;
    for (; !it.atEnd(); ++it) {
        if (QTextFrame* frame = it.currentFrame()) {
            if (leadingEmpty)
                lines.removeLast();
            if (auto* table = qobject_cast<QTextTable*>(frame)) {
                for (int row = 0; row < table->rows(); ++row)
                    lines << TableRowText(table, row);
            } else {
                AppendLines(frame->begin(), lines);
            }
            afterFrame = true;
            leadingEmpty = false;
        } else if (const QTextBlock block = it.currentBlock(); block.isValid()) {
            const bool empty = block.text().isEmpty();
            leadingEmpty = first && empty;
            if (!(afterFrame && empty))
                lines << BlockText(block);
            afterFrame = false;
        }
        first = false;
    }
}

} // namespace

QString HtmlToText(const QString& html)
{
    SafeTextDocument document;
    document.setHtml(DisplayHtml(html));
    QStringList lines;
    AppendLines(document.rootFrame()->begin(), lines);
    return lines.join(QLatin1Char('\n'));
}

} // namespace dw
