#include "common/JsonText.h"

#include "common/DwError.h"

namespace dw {

QByteArray CompactAsciiJson(const Json& value)
{
    // nlohmann's ASCII-only dump already writes lowercase \uxxxx escapes,
    // short escapes for \b \t \n \f \r and leaves '/' alone. Invalid UTF-8
    // (a lone surrogate from an editor) is replaced rather than thrown on, so a
    // save never fails on text the user typed.
    const std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

Json ParseJson(const QByteArray& text)
{
    try {
        return Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::exception& e) {
        throw DwError(QString::fromUtf8(e.what()));
    }
}

QString JsonValueText(const Json& value)
{
    if (value.is_string())
        return fromStd(value.get<std::string>());
    return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace dw
