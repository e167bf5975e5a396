#pragma once

#include <QString>

class QTextDocument;

namespace dw {

// The stored form of every text is a clean HTML fragment: paragraphs (<p>,
// with align when not left), line breaks, lists (<ul>, <ol>, <li>) and the
// inline markup <b>, <i>, <u>, <s>, <sup>, <sub>, <font color size face>,
// <a href>, <img> and a highlight span; entities for &, <, > and non-breaking
// spaces; no document wrapper, no style sheet, nothing of the editor's own.
// Writing a document and reading the text back gives the same text again, so
// an untouched text never looks changed.

// Loads a stored text (ours, another device's dialect, or plain text, whose
// lines stay lines) into `document`, which should carry the editor defaults
// and load no resources (a SafeTextDocument). An empty paragraph is stored as a
// paragraph holding one non-breaking space (browsers and QTextDocument drop
// an empty one); here it becomes an empty paragraph again, keeping the space's
// formatting for what is typed into it. Clears the undo history.
void ReadHtmlFragment(QTextDocument& document, const QString& html);

// The clean fragment for `document`; empty for a document without text.
QString WriteHtmlFragment(const QTextDocument& document);

// The text an editing surface gives back for `html` loaded into it without an
// edit. Compare stored texts with a surface's content in this form.
QString NormalizeHtmlFragment(const QString& html);

} // namespace dw
