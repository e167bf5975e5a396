#pragma once

#include <QString>
#include <QStringView>

namespace dw {

// True when `text` holds no HTML: no tag (a "<" followed by a letter, "/",
// "!" or "?") and no character reference ("&amp;", "&#1046;", "&#x41;").
// Such a stored text is plain text, as older releases and the default
// template wrote it.
bool HoldsNoMarkup(QStringView text);

// Nesting that Qt's text layout handles in good time: its work grows
// exponentially with nested tables and quadratically with nested elements,
// so that a short text could hold the planner for hours.
inline constexpr int kMaxHtmlNesting = 128;
inline constexpr int kMaxTableNesting = 8;

// True when no element of `html` lies deeper than the limits above. Elements
// that need no end tag (<br>, <img>, <p>, <li>, table cells, ...) do not
// count towards the general limit.
bool NestingWithinLimits(QStringView html);

// A stored text as an HTML reader should get it for display. A text without
// markup shows as it was written: every line (CR LF, LF or CR ends one) is a
// paragraph, an empty line an empty paragraph, and runs of spaces and the
// characters &, < and > stay as they are. Of HTML nested beyond the limits
// above only the text between the tags is shown, the same way. Any other
// text, and one that is only blanks, is returned unchanged. The stored text
// itself is never rewritten by this: it changes only when the user edits it.
QString DisplayHtml(const QString& stored);

// How much text a box can show at most: `lineCells` characters on each of
// `lines` lines. Counted generously (the narrowest glyphs, the lowest lines),
// so that whatever can show lies within it.
struct TextRoom
{
    qsizetype lineCells = 0;
    qsizetype lines = 0;

    qsizetype cells() const { return lineCells * lines; }
};

// The most characters DisplayHtmlWithin gives for `room`: 32 for each of its
// cells (the markup around the characters) and room for two pictures of the
// largest size a text may hold.
qsizetype DisplayHtmlLimit(const TextRoom& room);

// DisplayHtml of only the beginning of `stored` that can fill `room`, for a
// reader that shows a box and cuts off the rest (the desktop's panels): the
// layout engine's work then follows the box, not the text, which may be
// megabytes long. Characters count one cell each and wrap at the end of a
// line; a line break, the start of a paragraph, list item, table row or
// division and <br> go on to the next line; any other start tag counts one
// cell, blanks in HTML one cell per run. HTML is cut between tags, character references and
// characters and keeps the formatting of what is kept. Never longer than DisplayHtmlLimit(room); a
// text that fits is shown exactly as DisplayHtml shows it.
QString DisplayHtmlWithin(const QString& stored, const TextRoom& room);

} // namespace dw
