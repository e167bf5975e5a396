/*
 * Drives the sway compositor's background: changes go through swaymsg as one "output * bg"
 * command, and reads come from /proc/PID/cmdline of each process ProcfsProcessTools finds named
 * swaybg. readSetting() keeps swaybg's image, mode and colour options as the values "image",
 * "mode" and "color", and restoreSetting() rebuilds one command from them with
 * BackgroundCommand(), which checks each value before Send() runs it. Picture and colour reads
 * take the first swaybg that carries the option.
 */
#include "platform/linux/wallpaper/SwayWallpaper.h"

#include "platform/linux/ProcfsProcessTools.h"
#include "platform/linux/wallpaper/WallpaperTools.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <tuple>

namespace dw::platform {

using wallpaper::Fail;

namespace {

bool SafeForSway(const QString& path)
{
    // Letters and digits of any alphabet plus these marks only; the path is placed inside double
    // quotes in the sway command, and neither a quote nor a backslash passes. E.g. "/home/a/My
    // pic.png" passes, "/tmp/a"b.png" does not.
    static const QString allowed = QStringLiteral(" /._-+@%=:^");
    return std::all_of(path.begin(), path.end(),
                       [](QChar c) { return c.isLetterOrNumber() || allowed.contains(c); });
}

// The arguments of every running swaybg of this user.
QList<QStringList> SwaybgArguments()
{
    QList<QStringList> all;
    for (const qint64 pid : ProcfsProcessTools().findProcesses(QStringLiteral("swaybg"))) {
        // A process that has exited since it was found, or whose cmdline cannot be opened, is
        // skipped.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QStringList arguments;
        // cmdline separates arguments with NUL and ends with one, so the list gets a trailing
        // empty entry; an empty cmdline splits into one empty entry.
        for (const QByteArray& argument : cmdline.readAll().split('\0'))
            arguments.append(QString::fromLocal8Bit(argument));
        all.append(arguments);
    }
    return all;
}

} // namespace

QString SwayWallpaper::SwaybgOption(const QStringList& arguments, const QString& shortOption,
                                    const QString& longOption)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // "-i FILE" and "--image FILE" take the next argument and "--image=FILE" the text after
        // the equals sign; the first match wins, an option at the very end without a value is
        // passed over, and no match gives empty.
        if ((argument == shortOption || argument == longOption) && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (argument.startsWith(longOption + u'='))
            return argument.mid(longOption.size() + 1);
    }
    return {};
}

bool SwayWallpaper::setPicture(const QString& path, QString* error)
{
    if (!wallpaper::CheckPicture(path, error))
        return false;
    if (!SafeForSway(path))
        return Fail(error, QStringLiteral("sway cannot take the file name \"%1\": only letters, "
                                          "digits, spaces and /._-+@%=:^ pass its command line")
                               .arg(path));
    // The picture is stretched over every output, the path quoted whole.
    return Send(QStringLiteral("output * bg \"%1\" stretch").arg(path), error);
}

bool SwayWallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    Q_UNUSED(error);
    *setting = WallpaperSetting{name(), QString(), {}};
    // A swaybg that sway has just replaced lingers without arguments until reaped.
    QStringList arguments;
    for (const QStringList& running : SwaybgArguments()) {
        // An empty cmdline splits into a single empty entry, so a size of 1 marks such a lingering
        // process; with no usable swaybg the arguments stay empty and every value becomes nullopt.
        if (running.size() > 1) {
            arguments = running;
            break;
        }
    }
    for (const auto& [key, shortOption, longOption] :
         {std::tuple{QStringLiteral("image"), QStringLiteral("-i"), QStringLiteral("--image")},
          std::tuple{QStringLiteral("mode"), QStringLiteral("-m"), QStringLiteral("--mode")},
          std::tuple{QStringLiteral("color"), QStringLiteral("-c"), QStringLiteral("--color")}}) {
        const QString value = SwaybgOption(arguments, shortOption, longOption);
        // All three keys are always inserted, nullopt for an absent option, so a setting read here
        // never has an empty value map.
        setting->values.insert(key, value.isEmpty() ? std::nullopt : std::optional(value));
    }
    setting->picture = setting->values.value(QStringLiteral("image")).value_or(QString());
    return true;
}

QString SwayWallpaper::BackgroundCommand(const WallpaperSetting& setting, QString* error)
{
    static const QRegularExpression colourPattern(
        QStringLiteral("^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$"));
    static const QStringList modes{QStringLiteral("stretch"), QStringLiteral("fill"),
                                   QStringLiteral("fit"),     QStringLiteral("center"),
                                   QStringLiteral("tile"),    QStringLiteral("solid_color")};
    const QString image = setting.values.value(QStringLiteral("image")).value_or(QString());
    QString mode = setting.values.value(QStringLiteral("mode")).value_or(QString());
    QString colour = setting.values.value(QStringLiteral("color")).value_or(QString());
    // A colour must be #RRGGBB or #RRGGBBAA; anything else fails with an empty command, which
    // restoreSetting() takes as failure.
    if (!colour.isEmpty() && !colourPattern.match(colour).hasMatch()) {
        Fail(error, QStringLiteral("sway takes no colour \"%1\"").arg(colour));
        return {};
    }
    if (image.isEmpty()) {
        // No picture: the colour alone, black where sway had none either.
        return QStringLiteral("output * bg %1 solid_color")
            .arg(colour.isEmpty() ? QStringLiteral("#000000") : colour);
    }
    if (!SafeForSway(image)) {
        Fail(error, QStringLiteral("sway cannot take the file name \"%1\"").arg(image));
        return {};
    }
    // A missing mode falls back to stretch, the mode setPicture() uses.
    if (mode.isEmpty())
        mode = QStringLiteral("stretch");
    if (!modes.contains(mode)) {
        Fail(error, QStringLiteral("sway knows no background mode \"%1\"").arg(mode));
        return {};
    }
    // E.g. image "/p/a.png", no mode and colour "#112233" give: output * bg "/p/a.png" stretch
    // #112233.
    QString command = QStringLiteral("output * bg \"%1\" %2").arg(image, mode);
    if (!colour.isEmpty())
        command += u' ' + colour;
    return command;
}

bool SwayWallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    // A setting with no values goes to the base class; one from readSetting() always holds three
    // keys, and with all three nullopt the command becomes "output * bg #000000 solid_color".
    if (setting.values.isEmpty())
        return DesktopWallpaper::restoreSetting(setting, error);
    const QString command = BackgroundCommand(setting, error);
    return !command.isEmpty() && Send(command, error);
}

bool SwayWallpaper::Send(const QString& command, QString* error)
{
    // Without SWAYSOCK no tool is run at all.
    if (qEnvironmentVariableIsEmpty("SWAYSOCK"))
        return Fail(error, QStringLiteral("no sway session (SWAYSOCK is not set)"));
    QByteArray output;
    if (!wallpaper::RunTool(QStringLiteral("swaymsg"), {QStringLiteral("--raw"), command}, &output,
                            error))
        return false;
    // swaymsg --raw prints a JSON array with one result object per command; output that is no such
    // array parses as empty and fails, quoting what was printed, and any result without success
    // true fails with sway's error text.
    const QJsonArray results = QJsonDocument::fromJson(output).array();
    if (results.isEmpty())
        return Fail(
            error,
            QStringLiteral("swaymsg gave no result: %1").arg(QString::fromUtf8(output).trimmed()));
    for (const QJsonValue& result : results) {
        if (!result.toObject().value(QStringLiteral("success")).toBool())
            return Fail(error,
                        QStringLiteral("sway refused the background: %1")
                            .arg(result.toObject().value(QStringLiteral("error")).toString()));
    }
    return true;
}

bool SwayWallpaper::currentPicture(QString* path, QString* error) const
{
    Q_UNUSED(error);
    path->clear();
    // The first swaybg with an image option gives the path; with none the path stays empty and the
    // call still succeeds.
    for (const QStringList& arguments : SwaybgArguments()) {
        *path = SwaybgOption(arguments, QStringLiteral("-i"), QStringLiteral("--image"));
        if (!path->isEmpty())
            break;
    }
    return true;
}

QString SwayWallpaper::desktopCopy() const
{
    QString path;
    return currentPicture(&path, nullptr) ? wallpaper::ExistingFile(path) : QString();
}

QColor SwayWallpaper::backgroundColour() const
{
    for (const QStringList& arguments : SwaybgArguments()) {
        const QString colour =
            SwaybgOption(arguments, QStringLiteral("-c"), QStringLiteral("--color"));
        if (!colour.isEmpty())
            return QColor::fromString(colour.left(7));
    }
    return {};
}

} // namespace dw::platform
