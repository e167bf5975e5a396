#include "editors/HtmlFragment.h"

#include "text/EditorDefaults.h"
#include "text/SafeTextDocument.h"

#include <QColor>
#include <QGuiApplication>
#include <QList>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <array>
#include <cmath>

namespace dw {
namespace {

// Scale of the HTML font sizes 1 to 7 relative to the default size, as
// QTextDocument draws them; used to place explicit sizes (pasted text) on it.
constexpr std::array<double, 7> kSizeScale{0.7, 0.8, 1.0, 1.2, 1.5, 2.0, 2.4};
constexpr int kNormalHtmlSize = 3;

QString EscapeText(QChar c)
{
    switch (c.unicode()) {
    case '&':
        return QStringLiteral("&amp;");
    case '<':
        return QStringLiteral("&lt;");
    case '>':
        return QStringLiteral("&gt;");
    default:
        return QString(c);
    }
}

QString EscapeAttribute(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value)
        out += c == QLatin1Char('"') ? QStringLiteral("&quot;") : EscapeText(c);
    return out;
}

QString ColorText(const QColor& color)
{
    return color.name(QColor::HexRgb);
}

// The HTML size (1 to 7) of a character format: QTextDocument keeps <font
// size=N> as the adjustment N - 3; pasted text may carry points or pixels.
int HtmlFontSize(const QTextCharFormat& format)
{
    double pixels = 0;
    if (format.hasProperty(QTextFormat::FontPixelSize))
        pixels = format.intProperty(QTextFormat::FontPixelSize);
    else if (format.hasProperty(QTextFormat::FontPointSize))
        pixels = format.doubleProperty(QTextFormat::FontPointSize) * 96.0 / 72.0;
    else if (format.hasProperty(QTextFormat::FontSizeAdjustment))
        return std::clamp(format.intProperty(QTextFormat::FontSizeAdjustment) + kNormalHtmlSize, 1,
                          7);
    if (pixels <= 0)
        return kNormalHtmlSize;
    int best = kNormalHtmlSize;
    double bestDistance = 1e9;
    for (int i = 0; i < int(kSizeScale.size()); ++i) {
        const double distance = std::abs(kEditorFontPixelSize * kSizeScale[i] - pixels);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i + 1;
        }
    }
    return best;
}

QStringList FontFaces(const QTextCharFormat& format)
{
    QStringList faces = format.fontFamilies().toStringList();
    if (faces.isEmpty() && format.hasProperty(QTextFormat::FontFamily))
        faces << format.stringProperty(QTextFormat::FontFamily);
    faces.removeAll(QString());
    return faces;
}

struct InlineTag
{
    QString open;
    QString close;
};

// The markup for one run of characters, outermost first. A link gets its
// colour and underline from the reader (QTextDocument and browsers alike), so
// they are written only where they differ.
QList<InlineTag> TagsFor(const QTextCharFormat& format)
{
    QList<InlineTag> tags;
    const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
    if (link)
        tags.append({QStringLiteral("<a href=\"%1\">").arg(EscapeAttribute(format.anchorHref())),
                     QStringLiteral("</a>")});

    QString fontAttributes;
    const QBrush foreground = format.foreground();
    if (format.hasProperty(QTextFormat::ForegroundBrush) && foreground.style() != Qt::NoBrush &&
        !(link && foreground.color().rgba() == QGuiApplication::palette().link().color().rgba()))
        fontAttributes += QStringLiteral(" color=\"%1\"").arg(ColorText(foreground.color()));
    if (const int size = HtmlFontSize(format); size != kNormalHtmlSize)
        fontAttributes += QStringLiteral(" size=\"%1\"").arg(size);
    if (const QStringList faces = FontFaces(format); !faces.isEmpty())
        fontAttributes +=
            QStringLiteral(" face=\"%1\"").arg(EscapeAttribute(faces.join(QStringLiteral(", "))));
    if (!fontAttributes.isEmpty())
        tags.append({QStringLiteral("<font") + fontAttributes + QLatin1Char('>'),
                     QStringLiteral("</font>")});

    const QBrush background = format.background();
    if (format.hasProperty(QTextFormat::BackgroundBrush) && background.style() != Qt::NoBrush &&
        background.color().rgb() != QColor(QString::fromLatin1(kSurfaceBackground)).rgb())
        tags.append({QStringLiteral("<span style=\"background-color:%1\">")
                         .arg(ColorText(background.color())),
                     QStringLiteral("</span>")});

    if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold)
        tags.append({QStringLiteral("<b>"), QStringLiteral("</b>")});
    if (format.fontItalic())
        tags.append({QStringLiteral("<i>"), QStringLiteral("</i>")});
    if (format.fontUnderline() && !link)
        tags.append({QStringLiteral("<u>"), QStringLiteral("</u>")});
    if (format.fontStrikeOut())
        tags.append({QStringLiteral("<s>"), QStringLiteral("</s>")});
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        tags.append({QStringLiteral("<sup>"), QStringLiteral("</sup>")});
    else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
        tags.append({QStringLiteral("<sub>"), QStringLiteral("</sub>")});
    return tags;
}

QString ImageTag(const QTextImageFormat& image)
{
    QString tag = QStringLiteral("<img src=\"%1\"").arg(EscapeAttribute(image.name()));
    if (image.width() > 0)
        tag += QStringLiteral(" width=\"%1\"").arg(image.width());
    if (image.height() > 0)
        tag += QStringLiteral(" height=\"%1\"").arg(image.height());
    return tag + QLatin1Char('>');
}

// Writes the content of one paragraph, opening and closing inline tags only
// where the formatting changes. HTML readers collapse runs of spaces and drop
// spaces at the start of a line; such spaces are written as &nbsp; (as
// browsers do) so that they survive.
class InlineWriter
{
public:
    explicit InlineWriter(QString& out) : m_out(out) {}

    void Block(const QTextBlock& block)
    {
        const QString text = block.text();
        const QList<bool> dropped = TrailingSpaces(text);
        m_last = Last::LineStart;
        m_wroteText = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QList<InlineTag> tags = TagsFor(format);
            const int offset = fragment.position() - block.position();
            for (int i = offset; i < offset + fragment.length(); ++i) {
                if (dropped[i])
                    continue;
                const QString written = CharText(text.at(i), format);
                if (written.isEmpty())
                    continue;
                SetTags(tags);
                m_out += written;
                m_wroteText = true;
            }
        }
        if (!m_wroteText) {
            // An empty paragraph would be dropped by the reader; its format
            // is what typing into it gives.
            SetTags(TagsFor(block.charFormat()));
            m_out += QStringLiteral("&nbsp;");
        }
        SetTags({});
    }

private:
    enum class Last
    {
        LineStart,
        Space,
        Solid
    };

    void SetTags(const QList<InlineTag>& tags)
    {
        qsizetype common = 0;
        while (common < m_open.size() && common < tags.size() &&
               m_open[common].open == tags[common].open)
            ++common;
        while (m_open.size() > common)
            m_out += m_open.takeLast().close;
        for (qsizetype i = common; i < tags.size(); ++i) {
            m_out += tags[i].open;
            m_open.append(tags[i]);
        }
    }

    // Spaces at the end of a line show nothing; browsers and QTextDocument
    // keep or drop them at will (the line breaks between a browser's
    // paragraphs become such spaces), so they are not written.
    static QList<bool> TrailingSpaces(const QString& text)
    {
        QList<bool> dropped(text.size(), false);
        for (qsizetype i = text.size() - 1; i >= 0; --i) {
            const bool lineEnd =
                i + 1 == text.size() || text.at(i + 1) == QChar::LineSeparator || dropped[i + 1];
            dropped[i] = text.at(i) == QLatin1Char(' ') && lineEnd;
        }
        return dropped;
    }

    // The markup for one character; empty for what is no text.
    QString CharText(QChar c, const QTextCharFormat& format)
    {
        const Last last = m_last;
        m_last = Last::Solid;
        switch (c.unicode()) {
        case ' ':
            if (last != Last::Solid)
                return QStringLiteral("&nbsp;");
            m_last = Last::Space;
            return QStringLiteral(" ");
        case '\t':
            // A tab survives only where white space is kept as it is.
            m_last = Last::Space;
            return QStringLiteral("<span style=\"white-space:pre\">&#9;</span>");
        case QChar::Nbsp:
            return QStringLiteral("&nbsp;");
        case QChar::LineSeparator:
            m_last = Last::LineStart;
            return QStringLiteral("<br>");
        case QChar::ObjectReplacementCharacter:
            if (format.isImageFormat())
                return ImageTag(format.toImageFormat());
            break;
        default:
            // Control characters and the document's frame marks are no text.
            if (c.unicode() >= 0x20 && c.unicode() != 0xFDD0 && c.unicode() != 0xFDD1)
                return EscapeText(c);
        }
        m_last = last;
        return {};
    }

    QString& m_out;
    QList<InlineTag> m_open;
    Last m_last = Last::LineStart;
    bool m_wroteText = false;
};

QString AlignAttribute(const QTextBlockFormat& format)
{
    const Qt::Alignment alignment = format.alignment();
    if (alignment & Qt::AlignHCenter)
        return QStringLiteral(" align=\"center\"");
    if (alignment & Qt::AlignJustify)
        return QStringLiteral(" align=\"justify\"");
    if (alignment & Qt::AlignRight)
        return QStringLiteral(" align=\"right\"");
    return {};
}

bool IsOrdered(const QTextList* list)
{
    switch (list->format().style()) {
    case QTextListFormat::ListDisc:
    case QTextListFormat::ListCircle:
    case QTextListFormat::ListSquare:
        return false;
    default:
        return true;
    }
}

QString ListTag(const QTextList* list, bool close)
{
    const QString name = IsOrdered(list) ? QStringLiteral("ol") : QStringLiteral("ul");
    return close ? QStringLiteral("</%1>").arg(name) : QStringLiteral("<%1>").arg(name);
}

// Replaces each paragraph that holds nothing but one non-breaking space (how
// an empty paragraph is stored) by an empty one with the space's format.
void EmptyPlaceholderParagraphs(QTextDocument& document)
{
    if (document.blockCount() < 2)
        return; // a text that is only "&nbsp;" keeps it: it is not empty
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.text() != QString(QChar(QChar::Nbsp)))
            continue;
        const QTextCharFormat format = block.begin().fragment().charFormat();
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setBlockCharFormat(format);
    }
}

} // namespace

void ReadHtmlFragment(QTextDocument& document, const QString& html)
{
    document.setHtml(HtmlForTextDocument(html));
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    EmptyPlaceholderParagraphs(document);
    document.setUndoRedoEnabled(undo);
}

QString WriteHtmlFragment(const QTextDocument& document)
{
    const QTextBlock first = document.begin();
    if (document.blockCount() == 1 && first.text().isEmpty() && !first.textList())
        return {};

    QString out;
    InlineWriter writer(out);
    // Open lists, outermost first; QTextDocument keeps nesting as the
    // lists' indent levels.
    QList<QTextList*> lists;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextList* list = block.textList();
        const int indent = list ? list->format().indent() : 0;
        while (!lists.isEmpty() && lists.last() != list &&
               (!list || lists.last()->format().indent() >= indent))
            out += ListTag(lists.takeLast(), true);
        if (list && (lists.isEmpty() || lists.last() != list)) {
            out += ListTag(list, false);
            lists.append(list);
        }
        if (list) {
            out += QStringLiteral("<li>");
            writer.Block(block);
            out += QStringLiteral("</li>");
        } else {
            out += QStringLiteral("<p") + AlignAttribute(block.blockFormat()) + QLatin1Char('>');
            writer.Block(block);
            out += QStringLiteral("</p>");
        }
    }
    while (!lists.isEmpty())
        out += ListTag(lists.takeLast(), true);
    return out;
}

QString NormalizeHtmlFragment(const QString& html)
{
    SafeTextDocument document;
    ApplyEditorDefaults(document);
    ReadHtmlFragment(document, html);
    return WriteHtmlFragment(document);
}

} // namespace dw
