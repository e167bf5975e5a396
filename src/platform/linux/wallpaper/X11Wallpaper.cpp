/*
 * Backend for a plain X11 session, with two ways to draw the background, chosen by whether m_feh
 * is empty. With feh, setPicture runs feh --bg-scale and confirms the result through ~/.fehbg,
 * which currentPicture, readSetting and restoreSetting all parse with ShellWords and
 * FehArgumentsOfFehbg. A saved setting is that script's text, or a null value when no script
 * existed. Without feh, pictures are decoded here and handed to XcbRootWindow, which also answers
 * currentPicture. Both setPicture and restoreSetting refuse to run when DISPLAY is unset.
 */
#include "platform/linux/wallpaper/X11Wallpaper.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"
#include "platform/linux/wallpaper/WallpaperTools.h"
#include "platform/linux/wallpaper/XcbRootWindow.h"

#include <QDir>
#include <QFile>
#include <QImageReader>

namespace dw::platform {

using wallpaper::Fail;

namespace {

// Key of the saved script in a setting's values; a null value under it means no ~/.fehbg existed
// when the setting was read.
const QString kFehbgKey = QStringLiteral("~/.fehbg");
// feh writes a line or two; a larger file is not its.
constexpr qsizetype kMaxFehbgBytes = 64 * 1024;

QString FehbgPath()
{
    return QDir::home().filePath(QStringLiteral(".fehbg"));
}

// The words of one line of sh, as feh quotes them: '...' (with '\'' or
// '"'"' for a quote), "..." and backslash escapes.
QStringList ShellWords(const QString& line)
{
    // For the line feh --bg-scale 'it'\''s.png' the words are "feh", "--bg-scale" and "it's.png":
    // adjacent quoted and unquoted pieces join into one word until a space.
    QStringList words;
    QString word;
    // inWord is set by quotes too, so '' still yields an empty word, which a plain split on spaces
    // would lose.
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'\'') {
            inWord = true;
            const qsizetype end = line.indexOf(u'\'', i + 1);
            word += line.mid(i + 1, (end < 0 ? line.size() : end) - i - 1);
            // Jumps to the closing quote, which the loop's ++i then steps over; an unclosed quote
            // takes the rest of the line.
            i = end < 0 ? line.size() : end;
        } else if (c == u'"') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != u'"'; ++i) {
                // Inside double quotes a backslash escapes only ", \, $ and `, as in sh; before
                // any other character it is kept.
                if (line.at(i) == u'\\' && i + 1 < line.size() &&
                    QStringLiteral("\"\\$`").contains(line.at(i + 1)))
                    ++i;
                word += line.at(i);
            }
        } else if (c == u'\\' && i + 1 < line.size()) {
            inWord = true;
            word += line.at(++i);
        } else if (c.isSpace()) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

} // namespace

X11Wallpaper::X11Wallpaper(const QString& feh) : m_feh(feh) {}

QStringList X11Wallpaper::FehArgumentsOfFehbg(const QByteArray& script)
{
    for (const QString& line : QString::fromUtf8(script).split(u'\n')) {
        const QStringList words = ShellWords(line.trimmed());
        // The first line whose first word ends in "feh" counts, so a "#!/bin/sh" line is passed
        // over, and "/usr/bin/feh" matches as well as "feh".
        if (!words.isEmpty() && words.first().endsWith(QStringLiteral("feh")))
            return words.mid(1);
    }
    return {};
}

QString X11Wallpaper::PictureOfFehbg(const QByteArray& script)
{
    // The first word after the options; feh lists one file per screen.
    for (const QString& word : FehArgumentsOfFehbg(script)) {
        // With several screens, the first file listed is the one returned.
        if (!word.startsWith(u'-'))
            return word;
    }
    return {};
}

bool X11Wallpaper::readSetting(WallpaperSetting* setting, QString* error) const
{
    if (m_feh.isEmpty())
        return DesktopWallpaper::readSetting(setting, error);
    QFile fehbg(FehbgPath());
    *setting = WallpaperSetting{name(), QString(), {}};
    if (!fehbg.exists()) {
        setting->values.insert(kFehbgKey, std::nullopt);
        return true;
    }
    if (!fehbg.open(QIODevice::ReadOnly))
        return Fail(
            error, QStringLiteral("cannot read %1: %2").arg(fehbg.fileName(), fehbg.errorString()));
    // Reading one byte past the limit tells a file of exactly 64 KiB, which passes, from a larger
    // one, which is refused without reading it all.
    const QByteArray script = fehbg.read(kMaxFehbgBytes + 1);
    if (script.size() > kMaxFehbgBytes)
        return Fail(error, QStringLiteral("%1 is larger than %2 bytes; it is no script of feh")
                               .arg(fehbg.fileName())
                               .arg(kMaxFehbgBytes));
    setting->picture = PictureOfFehbg(script);
    setting->values.insert(kFehbgKey, QString::fromUtf8(script));
    return true;
}

bool X11Wallpaper::restoreSetting(const WallpaperSetting& setting, QString* error)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return Fail(error, QStringLiteral("no X display (DISPLAY is not set)"));
    if (m_feh.isEmpty()) {
        if (setting.picture.isEmpty())
            return wallpaper::XcbRootWindow::Clear(error);
        return setPicture(setting.picture, error);
    }
    // value() gives an empty optional both for a stored null and for a missing key, so either case
    // restores the bare root window.
    const std::optional<QString> script = setting.values.value(kFehbgKey);
    if (!script) {
        // There was no picture: the root window gets its own background again.
        if (QFile::exists(FehbgPath()) && !QFile::remove(FehbgPath()))
            return Fail(error, QStringLiteral("cannot remove %1").arg(FehbgPath()));
        return wallpaper::XcbRootWindow::Clear(error);
    }
    // The arguments come from the saved text, not from the current ~/.fehbg, which may already
    // name another picture.
    const QStringList arguments = FehArgumentsOfFehbg(script->toUtf8());
    if (arguments.isEmpty())
        return Fail(error, QStringLiteral("the saved %1 runs no feh").arg(FehbgPath()));
    // feh shows the picture as the script says; the script itself goes back
    // as it was, not as feh would write it again.
    if (!wallpaper::RunTool(m_feh, QStringList{QStringLiteral("--no-fehbg")} + arguments, nullptr,
                            error))
        return false;
    try {
        WriteFileAtomically(FehbgPath(), script->toUtf8(), FileAccess::OthersRead,
                            Durability::Synced);
    } catch (const DwError& e) {
        return Fail(error, e.message());
    }
    // The execute bits are added after the write so that ~/.fehbg stays runnable as a script.
    QFile::setPermissions(FehbgPath(), QFile::permissions(FehbgPath()) | QFileDevice::ExeOwner |
                                           QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return true;
}

bool X11Wallpaper::setPicture(const QString& path, QString* error)
{
    if (!wallpaper::CheckPicture(path, error))
        return false;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return Fail(error, QStringLiteral("no X display (DISPLAY is not set)"));
    if (!m_feh.isEmpty()) {
        if (!wallpaper::RunTool(m_feh, {QStringLiteral("--bg-scale"), path}, nullptr, error))
            return false;
        QString recorded;
        // Reading ~/.fehbg back confirms feh recorded exactly `path`; a missing or differing entry
        // fails even though feh exited with 0.
        if (!currentPicture(&recorded, error))
            return false;
        if (recorded != path)
            return Fail(error,
                        QStringLiteral("feh did not record the picture in %1").arg(FehbgPath()));
        return true;
    }
    // Without feh the picture is decoded here, so an unreadable file fails with the reader's
    // reason before any X request is made.
    QImageReader reader(path);
    const QImage picture = reader.read();
    if (picture.isNull())
        return Fail(
            error,
            QStringLiteral("cannot read the picture %1: %2").arg(path, reader.errorString()));
    return wallpaper::XcbRootWindow::SetPicture(picture, path, error);
}

bool X11Wallpaper::currentPicture(QString* path, QString* error) const
{
    if (m_feh.isEmpty())
        return wallpaper::XcbRootWindow::RecordedPicture(path, error);
    path->clear();
    QFile fehbg(FehbgPath());
    // No ~/.fehbg means no picture: true with an empty path.
    if (!fehbg.exists())
        return true;
    if (!fehbg.open(QIODevice::ReadOnly))
        return Fail(
            error, QStringLiteral("cannot read %1: %2").arg(fehbg.fileName(), fehbg.errorString()));
    *path = PictureOfFehbg(fehbg.readAll());
    return true;
}

QString X11Wallpaper::desktopCopy() const
{
    QString path;
    // Errors are dropped; the path is returned only when currentPicture succeeds and the file
    // still exists.
    return currentPicture(&path, nullptr) ? wallpaper::ExistingFile(path) : QString();
}

} // namespace dw::platform
