/*
 * Wraps the gsettings command for string keys. GVariantStringLiteral quotes a value for "gsettings
 * set", and ParseGVariantString turns the text "gsettings get" prints back into a string.
 * GSettingsTool runs the command through RunTool to list keys, read and write. setString writes,
 * then calls getString and compares, so a write succeeds only when the same text reads back.
 */
#include "platform/linux/wallpaper/GSettingsTool.h"

#include "platform/linux/wallpaper/WallpaperTools.h"

namespace dw::platform::wallpaper {

namespace {

const QString kGSettings = QStringLiteral("gsettings");

int HexValue(QStringView digits)
{
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    return ok ? int(value) : -1;
}

} // namespace

// Only backslash and single quote are escaped; every other character, newlines included, goes in
// as is. Example: it's becomes 'it\'s'.
QString GVariantStringLiteral(const QString& value)
{
    QString literal = QStringLiteral("'");
    for (const QChar c : value) {
        if (c == u'\\' || c == u'\'')
            literal += u'\\';
        literal += c;
    }
    return literal + u'\'';
}

bool ParseGVariantString(const QString& text, QString* value)
{
    // Trimming drops surrounding whitespace, such as the trailing newline of the command's output.
    const QString trimmed = text.trimmed();
    if (trimmed.size() < 2)
        return false;
    const QChar quote = trimmed.front();
    if ((quote != u'\'' && quote != u'"') || trimmed.back() != quote)
        return false;
    QString result;
    const qsizetype end = trimmed.size() - 1;
    for (qsizetype i = 1; i < end; ++i) {
        const QChar c = trimmed.at(i);
        // An unescaped quote of the opening kind inside the literal means the text is not one
        // single string.
        if (c == quote)
            return false;
        if (c != u'\\') {
            result += c;
            continue;
        }
        // A backslash right before the closing quote leaves nothing to escape.
        if (++i >= end)
            return false;
        const QChar escaped = trimmed.at(i);
        switch (escaped.unicode()) {
        case 'a':
            result += u'\a';
            break;
        case 'b':
            result += u'\b';
            break;
        case 'f':
            result += u'\f';
            break;
        case 'n':
            result += u'\n';
            break;
        case 'r':
            result += u'\r';
            break;
        case 't':
            result += u'\t';
            break;
        case 'v':
            result += u'\v';
            break;
        case 'u':
        case 'U': {
            const qsizetype digits = escaped == u'u' ? 4 : 8;
            if (i + digits >= end)
                return false;
            const int code = HexValue(QStringView(trimmed).mid(i + 1, digits));
            if (code < 0)
                return false;
            const char32_t point = char32_t(code);
            result += QString::fromUcs4(&point, 1);
            i += digits;
            break;
        }
        // Any other escaped character stands for itself, which covers \\, \' and \".
        default:
            result += escaped;
            break;
        }
    }
    *value = result;
    return true;
}

bool GSettingsTool::keys(const QString& schema, QStringList* keys, QString* error) const
{
    QByteArray output;
    QString failure;
    if (!RunTool(kGSettings, {QStringLiteral("list-keys"), schema}, &output, &failure))
        return Fail(error, QStringLiteral("cannot list the keys of %1: %2").arg(schema, failure));
    *keys = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
    return true;
}

bool GSettingsTool::getString(const QString& schema, const QString& key, QString* value,
                              QString* error) const
{
    QByteArray output;
    QString failure;
    if (!RunTool(kGSettings, {QStringLiteral("get"), schema, key}, &output, &failure))
        return Fail(error, QStringLiteral("cannot read %1 %2: %3").arg(schema, key, failure));
    if (!ParseGVariantString(QString::fromUtf8(output), value))
        return Fail(error, QStringLiteral("gsettings gave %1 %2 as %3, not a string")
                               .arg(schema, key, QString::fromUtf8(output).trimmed()));
    return true;
}

bool GSettingsTool::setString(const QString& schema, const QString& key, const QString& value,
                              QString* error) const
{
    QString failure;
    if (!RunTool(kGSettings, {QStringLiteral("set"), schema, key, GVariantStringLiteral(value)},
                 nullptr, &failure))
        return Fail(error, QStringLiteral("cannot set %1 %2: %3").arg(schema, key, failure));
    QString stored;
    // When the key cannot be read again, the read-back's own error is passed on.
    if (!getString(schema, key, &stored, error))
        return false;
    if (stored != value)
        return Fail(error, QStringLiteral("gsettings did not store %1 %2 (it reads \"%3\"); is "
                                          "there a session bus with dconf?")
                               .arg(schema, key, stored));
    return true;
}

} // namespace dw::platform::wallpaper
