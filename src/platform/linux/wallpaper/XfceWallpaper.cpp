/*
 * Sets, reads and restores the XFCE desktop picture by talking to xfconfd over the session bus on
 * the xfce4-desktop channel. Every xfconf request goes through call, which turns a D-Bus error
 * reply into two lines of text: the error name, then the message. backdrops lists all /backdrop
 * properties in one request, and the other methods find the monitor/workspace folders in that
 * list. Writes go through setProperty and resetProperty, and each reads the property back before
 * reporting success. Saved settings keep each value as text with a type prefix, so that
 * restoreSetting can send the same Qt type back.
 */
#include "platform/linux/wallpaper/XfceWallpaper.h"

#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace dw::platform {

using wallpaper::Fail;

namespace {

const QString kService = QStringLiteral("org.xfce.Xfconf");
const QString kChannel = QStringLiteral("xfce4-desktop");
const QString kLastImage = QStringLiteral("last-image");
const QString kImageStyle = QStringLiteral("image-style");
// The backdrop xfdesktop reads when no monitor has one of its own yet.
const QString kFirstBackdrop = QStringLiteral("/backdrop/screen0/monitor0/workspace0/");
// The image-style written to every backdrop by setPicture.
constexpr int kStretched = 3;
// An image-style of 0 in the first folder makes currentPicture report no picture, even when a
// last-image is stored there.
constexpr int kNoImage = 0;

// Error names that only mean "nothing stored here yet".
bool IsNotFound(const QString& errorName)
{
    // Matched by suffix, so any prefix before the name is accepted; callers pass the first line of
    // call's error text.
    return errorName.endsWith(QStringLiteral("PropertyNotFound")) ||
           errorName.endsWith(QStringLiteral("ChannelNotFound"));
}

// The monitor/workspace folders of every last-image, in a stable order.
QStringList BackdropFolders(const QVariantMap& properties)
{
    // The map iterates in key order, so the folders come sorted by key; currentPicture and
    // backgroundColour read only the first one.
    QStringList folders;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // For example, /backdrop/screen0/monitor1/workspace0/last-image gives
        // /backdrop/screen0/monitor1/workspace0/ because chopped keeps the trailing slash, so
        // folder + kImageStyle names the sibling key.
        if (it.key().endsWith(u'/' + kLastImage))
            folders.append(it.key().chopped(kLastImage.size()));
    }
    return folders;
}

// An xfconf array of numbers (rgba1: doubles 0..1; color1: uint16 0..65535).
QList<double> Numbers(const QVariant& value)
{
    QList<double> numbers;
    // A value that was not delivered as a marshalled D-Bus argument yields an empty list, which
    // callers treat as having no colour.
    if (!value.canConvert<QDBusArgument>())
        return numbers;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        // xfconf sends each array element wrapped in a variant; it is read as a double whatever
        // its numeric type, and anything non-numeric becomes 0.
        QDBusVariant item;
        argument >> item;
        numbers.append(item.variant().toDouble());
    }
    argument.endArray();
    return numbers;
}

} // namespace

XfceWallpaper::XfceWallpaper(const QDBusConnection& bus) : m_bus(bus) {}

// Sends one blocking call to xfconfd, bounded by the shared tool time-out. On failure `error` gets
// the D-Bus error name, a newline, then the message; callers use section to test the name (first
// line) or report the message (last line).
bool XfceWallpaper::call(const QString& method, const QVariantList& arguments, QVariantList* reply,
                         QString* error) const
{
    // Checked first so that a missing bus reports the connection's own error instead of a failed
    // call.
    if (!m_bus.isConnected())
        return Fail(
            error,
            QStringLiteral("no session bus for xfconf: %1").arg(m_bus.lastError().message()));
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/xfce/Xfconf"), QStringLiteral("org.xfce.Xfconf"), method);
    message.setArguments(arguments);
    const QDBusMessage answer = m_bus.call(message, QDBus::Block, wallpaper::kToolTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = answer.errorName() + u'\n' + answer.errorMessage();
        return false;
    }
    if (reply)
        *reply = answer.arguments();
    return true;
}

// Fetches every property under /backdrop in one call. A not-found error means XFCE has stored no
// backdrop yet, so this succeeds with an empty map and callers fall back to kFirstBackdrop.
bool XfceWallpaper::backdrops(QVariantMap* properties, QString* error) const
{
    QVariantList reply;
    QString failure;
    if (!call(QStringLiteral("GetAllProperties"), {kChannel, QStringLiteral("/backdrop")}, &reply,
              &failure)) {
        if (IsNotFound(failure.section(u'\n', 0, 0))) {
            properties->clear();
            return true;
        }
        return Fail(
            error,
            QStringLiteral("cannot list the XFCE backdrops: %1").arg(failure.section(u'\n', -1)));
    }
    // The first reply argument must be the still-marshalled map; anything else is treated as a
    // malformed answer.
    if (reply.isEmpty() || !reply.first().canConvert<QDBusArgument>())
        return Fail(error, QStringLiteral("xfconfd answered the backdrop list with no list"));
    *properties = qdbus_cast<QVariantMap>(reply.first().value<QDBusArgument>());
    return true;
}

bool XfceWallpaper::property(const QString& name, QVariant* value, QString* error) const
{
    QVariantList reply;
    if (!call(QStringLiteral("GetProperty"), {kChannel, name}, &reply, error))
        return false;
    if (reply.isEmpty())
        return Fail(error, QStringLiteral("xfconfd gave no value for %1").arg(name));
    *value = reply.first().value<QDBusVariant>().variant();
    return true;
}

// Wraps the value in a D-Bus variant so that it goes out with its Qt type, then reads it back.
// Success requires the value read back to compare equal: for example, image-style counts as set
// only if GetProperty then returns a QVariant equal to int 3.
bool XfceWallpaper::setProperty(const QString& name, const QVariant& value, QString* error)
{
    QString failure;
    if (!call(QStringLiteral("SetProperty"),
              {kChannel, name, QVariant::fromValue(QDBusVariant(value))}, nullptr, &failure))
        return Fail(error,
                    QStringLiteral("xfconf refused %1: %2").arg(name, failure.section(u'\n', -1)));
    QVariant stored;
    QString readError;
    if (!property(name, &stored, &readError) || stored != value)
        return Fail(error, QStringLiteral("xfconf did not store %1").arg(name));
    return true;
}

// Checks the picture, then writes style and path into every existing backdrop folder, or only the
// default folder when there are none. It stops at the first failure, so earlier folders may
// already hold the new picture.
bool XfceWallpaper::setPicture(const QString& path, QString* error)
{
    if (!wallpaper::CheckPicture(path, error))
        return false;
    QVariantMap properties;
    if (!backdrops(&properties, error))
        return false;
    QStringList folders = BackdropFolders(properties);
    if (folders.isEmpty())
        folders.append(kFirstBackdrop);
    // Style is written before path in each folder, the same order that restoreSetting uses.
    for (const QString& folder : std::as_const(folders)) {
        if (!setProperty(folder + kImageStyle, kStretched, error) ||
            !setProperty(folder + kLastImage, path, error))
            return false;
    }
    return true;
}

// Only string, int, uint and bool are kept. For example, QVariant(3) becomes "i:3" and a path
// becomes "s:" followed by the path; any other type gives empty text, which readSetting reports as
// an error.
QString XfceWallpaper::TypedText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return QStringLiteral("s:") + value.toString();
    case QMetaType::Int:
        return QStringLiteral("i:") + QString::number(value.toInt());
    case QMetaType::UInt:
        return QStringLiteral("u:") + QString::number(value.toUInt());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("b:true") : QStringLiteral("b:false");
    default:
        return {};
    }
}

// The two-character prefix picks the type and the rest is parsed. "i:3" gives int 3, while "i:x"
// or an unknown prefix gives an invalid QVariant.
QVariant XfceWallpaper::ValueOfTypedText(const QString& text)
{
    const QString body = text.mid(2);
    bool ok = false;
    if (text.startsWith(QStringLiteral("s:")))
        return body;
    if (text.startsWith(QStringLiteral("i:"))) {
        const int number = body.toInt(&ok);
        return ok ? QVariant(number) : QVariant();
    }
    if (text.startsWith(QStringLiteral("u:"))) {
        const uint number = body.toUInt(&ok);
        return ok ? QVariant(number) : QVariant();
    }
    // Only these exact texts are accepted, so "b:TRUE" is invalid.
    if (text == QStringLiteral("b:true") || text == QStringLiteral("b:false"))
        return QVariant(text == QStringLiteral("b:true"));
    return {};
}

// A not-found error counts as already removed. Success then requires that a GetProperty on the
// name fails; any read failure, not only not-found, is taken as absence.
bool XfceWallpaper::resetProperty(const QString& name, QString* error)
{
    QString failure;
    if (!call(QStringLiteral("ResetProperty"), {kChannel, name, false}, nullptr, &failure) &&
        !IsNotFound(failure.section(u'\n', 0, 0)))
        return Fail(
            error,
            QStringLiteral("xfconf did not remove %1: %2").arg(name, failure.section(u'\n', -1)));
    QVariant stored;
    QString readError;
    if (property(name, &stored, &readError))
        return Fail(error, QStringLiteral("xfconf kept %1").arg(name));
    return true;
}

// Records the current picture and, for each backdrop folder (or the default one), both image-style
// and last-image as typed text. A key xfconf lacks is stored as nullopt so that restoreSetting
// removes it. A value of a type TypedText cannot keep fails the whole read rather than being
// dropped.
bool XfceWallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    QVariantMap properties;
    if (!backdrops(&properties, error))
        return false;
    QString picture;
    if (!currentPicture(&picture, error))
        return false;
    *setting = WallpaperSetting{name(), picture, {}};
    QStringList folders = BackdropFolders(properties);
    if (folders.isEmpty())
        folders.append(kFirstBackdrop);
    for (const QString& folder : std::as_const(folders)) {
        for (const QString& key : {kImageStyle, kLastImage}) {
            const QVariant value = properties.value(folder + key);
            if (!value.isValid()) {
                setting->values.insert(folder + key, std::nullopt);
                continue;
            }
            const QString text = TypedText(value);
            if (text.isEmpty())
                return Fail(error, QStringLiteral("%1 holds a value of type %2, which this "
                                                  "program cannot keep")
                                       .arg(folder + key, QLatin1String(value.typeName())));
            setting->values.insert(folder + key, text);
        }
    }
    return true;
}

// An empty values map means the setting carries no backend values, so the base class restores it.
bool XfceWallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    if (setting.values.isEmpty())
        return DesktopWallpaper::restoreSetting(setting, error);
    // Styles first, as when a picture is set: xfdesktop redraws on each change.
    for (const bool styles : {true, false}) {
        for (auto it = setting.values.cbegin(); it != setting.values.cend(); ++it) {
            if (it.key().endsWith(kImageStyle) != styles)
                continue;
            // Saved keys are written only under /backdrop/; the first key outside it stops the
            // restore, after any earlier keys were already written.
            if (!it.key().startsWith(QStringLiteral("/backdrop/")))
                return Fail(error, QStringLiteral("%1 is no backdrop property").arg(it.key()));
            // nullopt means the key did not exist when saved, so it is removed rather than set.
            if (!it.value()) {
                if (!resetProperty(it.key(), error))
                    return false;
                continue;
            }
            const QVariant value = ValueOfTypedText(*it.value());
            if (!value.isValid())
                return Fail(error, QStringLiteral("the saved %1 is unreadable").arg(it.key()));
            if (!setProperty(it.key(), value, error))
                return false;
        }
    }
    return true;
}

// Looks only at the first folder in key order. No folders, or an image-style of 0, gives an empty
// path with success; a missing image-style does not count as no image.
bool XfceWallpaper::currentPicture(QString* path, QString* error) const
{
    QVariantMap properties;
    if (!backdrops(&properties, error))
        return false;
    path->clear();
    const QStringList folders = BackdropFolders(properties);
    if (folders.isEmpty())
        return true;
    const QString& folder = folders.first();
    const QVariant style = properties.value(folder + kImageStyle);
    if (style.isValid() && style.toInt() == kNoImage)
        return true;
    *path = properties.value(folder + kLastImage).toString();
    return true;
}

QString XfceWallpaper::desktopCopy() const
{
    QString path;
    // Any failure to read the picture gives an empty string, since errors are dropped here.
    return currentPicture(&path, nullptr) ? wallpaper::ExistingFile(path) : QString();
}

// Reads the colour of the first folder, or of the default folder. rgba1 holds fractions (1.0, 0.5,
// 0.0 gives orange), color1 holds 0..65535 per channel. Fewer than three numbers in both, or
// neither property present, gives an invalid QColor.
QColor XfceWallpaper::backgroundColour() const
{
    QVariantMap properties;
    if (!backdrops(&properties, nullptr))
        return {};
    QStringList folders = BackdropFolders(properties);
    if (folders.isEmpty())
        folders.append(kFirstBackdrop);
    QVariant value;
    // XFCE 4.14 and later keep rgba1; older releases color1.
    if (property(folders.first() + QStringLiteral("rgba1"), &value, nullptr)) {
        const QList<double> rgba = Numbers(value);
        // Any alpha number is ignored, so the colour is always opaque.
        if (rgba.size() >= 3)
            return QColor::fromRgbF(float(rgba[0]), float(rgba[1]), float(rgba[2]));
    }
    if (property(folders.first() + QStringLiteral("color1"), &value, nullptr)) {
        const QList<double> rgb = Numbers(value);
        if (rgb.size() >= 3)
            return QColor::fromRgba64(quint16(rgb[0]), quint16(rgb[1]), quint16(rgb[2]));
    }
    return {};
}

} // namespace dw::platform
