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

// Parses JSON text; throws DwError with the parser's message on failure.
Json ParseJson(const QByteArray& text);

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
