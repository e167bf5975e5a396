#pragma once

#include <QString>

namespace dw {

// The text a reader of the rendered HTML fragment sees, for previews and the
// search. Paragraphs, list items, headings and line breaks end a line (a line
// break that ends a paragraph adds none, as in a browser); table rows are one
// line each with their cells separated by tabs. Non-breaking spaces become
// ordinary spaces, since nobody reading or searching can tell them apart; soft
// hyphens and the stand-ins for pictures are dropped. Markup, styles and
// scripts give no text and entities are decoded. A text without markup is
// plain text: its lines stay lines (DisplayHtml). Pictures and style sheets
// are never loaded.
//
// Uses QTextDocument, so a QGuiApplication must exist; any thread may call it.
QString HtmlToText(const QString& html);

} // namespace dw
