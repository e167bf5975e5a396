#pragma once

#include <QString>

namespace dw {

// True when text is a rich-text document: it begins with "{\rtf" exactly.
bool IsRtfDocument(const QString& text);

// The plain text of a rich-text (RTF) document, as older releases stored the
// texts: paragraphs and line breaks end a line ("\n"; the paragraph mark that
// ends the document adds none), \tab gives a tab, and formatting is dropped.
// Characters written as \'hh are read in the document's code page (\ansicpg,
// or the code page of the current font's \fcharset); \uN gives the character N
// and skips its \ucN fallback characters. Font, colour and style tables,
// pictures, document information and every \* destination give no text.
//
// Throws DwError naming the place when the document cannot be read: it does
// not begin with "{\rtf", a \'hh escape is not hexadecimal, a \bin runs past
// the end, or groups nest deeper than any editor writes.
QString RtfToText(const QString& rtf);

} // namespace dw
