#pragma once

#include <QString>
#include <QStringList>

namespace dw::platform::wallpaper {

// A string in the GVariant text format gsettings reads: single quotes, with
// backslashes and quotes escaped.
QString GVariantStringLiteral(const QString& value);

// The value of a GVariant string as gsettings prints it (single or double
// quotes, backslash escapes); false when `text` is not one.
bool ParseGVariantString(const QString& text, QString* value);

// String keys of a GSettings schema through the gsettings command. Every
// write is read back: without a session bus gsettings exits 0 and stores
// nothing.
class GSettingsTool
{
public:
    bool keys(const QString& schema, QStringList* keys, QString* error) const;
    bool getString(const QString& schema, const QString& key, QString* value, QString* error) const;
    bool setString(const QString& schema, const QString& key, const QString& value,
                   QString* error) const;
};

} // namespace dw::platform::wallpaper
