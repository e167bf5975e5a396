#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace dw {

using Json = nlohmann::ordered_json;

// Compact JSON text with only 7-bit characters: every character above 126 and
// every control character without a short escape is written as \u with four
// lowercase hex digits of its UTF-16 code unit; the solidus stays unescaped.
// This is the form of Data.json and of the sync update requests.
QByteArray CompactAsciiJson(const Json& value);

// Nesting deeper than this is refused by ParseJson: no text the planner
// reads legitimately comes near it, and every later walk of the value stays
// shallow.
inline constexpr int kMaxJsonDepth = 64;

// What ParseJson repaired while reading, for the caller's log.
struct JsonReadNotes
{
    // \u escapes of a lone UTF-16 surrogate (a high one without its low
    // partner, or a low one alone), read as U+FFFD.
    qsizetype loneSurrogates = 0;
    // Byte offset of the first of them; -1 when there is none.
    qsizetype firstLoneSurrogateAt = -1;
};

// Parses JSON text; throws DwError with the parser's message on failure, and
// for nesting deeper than kMaxJsonDepth. A lone surrogate escape does not
// make the whole text unreadable: it reads as U+FFFD and is counted in
// `notes` when given.
Json ParseJson(const QByteArray& text, JsonReadNotes* notes = nullptr);

inline std::string toStd(const QString& s)
{
    return s.toStdString();
}
inline QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

// A JSON value as text: a string gives its content, any other value its JSON form.
QString JsonValueText(const Json& value);

} // namespace dw
