#pragma once

// How a stored text looks where it carries no font, size or colour of its
// own. The editing surfaces and the desktop renderer both draw the texts with
// QTextDocument; this header keeps the two identical, so the desktop shows
// exactly what was typed.

#include "text/StoredTextHtml.h"

#include <QColor>
#include <QFont>
#include <QRegularExpression>
#include <QString>
#include <QTextDocument>

namespace dw {

inline constexpr const char* kEditorFontFamily = "Tahoma";
// Pixels, not points: the same size on every screen and in the wallpaper image.
inline constexpr int kEditorFontPixelSize = 11;
// The surfaces' own background; a stored text never carries it (BackgroundMarker.h).
inline constexpr const char* kSurfaceBackground = "#f0f0f0";
// Paragraphs follow each other without gaps.
inline constexpr const char* kParagraphStyleSheet = "p{margin:0}";

inline QFont EditorDefaultFont()
{
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(kEditorFontPixelSize);
    return font;
}

// Gives a document the defaults above; call before loading a text.
inline void ApplyEditorDefaults(QTextDocument& document)
{
    document.setDefaultFont(EditorDefaultFont());
    document.setDefaultStyleSheet(QString::fromLatin1(kParagraphStyleSheet));
}

// Browser-based editors on other devices write strike-out as <STRIKE> (or
// <DEL>), which QTextDocument does not know and would drop; both become <s>.
inline QString WithStrikeAsS(QString html)
{
    static const QRegularExpression strikeTag(QStringLiteral("<(/?)(?:strike|del)(?=[\\s/>])"),
                                              QRegularExpression::CaseInsensitiveOption);
    html.replace(strikeTag, QStringLiteral("<\\1s"));
    return html;
}

// A stored text as QTextDocument::setHtml should get it. A text without
// markup shows its lines (DisplayHtml); strike-out of other devices shows.
inline QString HtmlForTextDocument(const QString& storedHtml)
{
    return WithStrikeAsS(DisplayHtml(storedHtml));
}

// The same for a box that shows only what fits `room` (DisplayHtmlWithin).
inline QString HtmlForTextDocument(const QString& storedHtml, const TextRoom& room)
{
    return WithStrikeAsS(DisplayHtmlWithin(storedHtml, room));
}

} // namespace dw
