/*
 * Maps the planner's settings onto the lines of a SettingsFile through a table with one row per
 * setting, each holding a key, a kind, a fallback rule and a default. Construction loads the file,
 * and readAll converts each line by its kind. A missing or malformed value takes the row's default
 * and is logged only for Logged rows. set keeps the value in memory, encodes it as text and saves
 * the file at once, so each call rewrites the file. NewFileLines and WriteNewFile produce a fresh
 * file from their own fixed list, not from the table.
 */
#include "settings/TSettings.h"

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "platform/DataFolder.h"
#include "settings/ConfigDateTime.h"

#include <optional>

namespace dw {
namespace {

// Decides both how convert parses a line's text and how encode writes a value back.
enum class Kind
{
    Bool,
    Int,
    Char,
    String,
    TrimmedString,
    DateTime
};

// What a missing or unreadable value reads as.
enum class Fallback
{
    Quiet,  // a value the file may lack: the reading default, nothing logged
    Logged, // a file written by the program always has it: new-file value, logged
};

struct Row
{
    const char* key;
    Kind kind;
    Fallback fallback;
    QVariant defaultValue; // null for WppDateToChange, which depends on the time
};

// One row per property, in the order the file is read.
const std::array<Row, TSettings::SettingCount>& rows()
{
    // Rows are indexed by Setting value in readAll and set, so each entry's position must match
    // its enumerator.
    static const std::array<Row, TSettings::SettingCount> table{{
        {"StartWithOS", Kind::Bool, Fallback::Logged, true},
        {"HideOnStart", Kind::Bool, Fallback::Logged, true},
        {"ShowBloks", Kind::Bool, Fallback::Logged, true},
        {"CheckUpdate", Kind::Bool, Fallback::Quiet, true},
        {"Key", Kind::TrimmedString, Fallback::Quiet, QString()},
        {"WppDateToChange", Kind::DateTime, Fallback::Logged, QVariant()},
        {"WppToChange", Kind::Int, Fallback::Logged, 4},
        {"WppRandom", Kind::Bool, Fallback::Logged, false},
        {"WppCurIndex", Kind::Int, Fallback::Logged, 0},
        {"UseHotKey", Kind::Bool, Fallback::Quiet, true},
        {"HotKeyMain", Kind::Char, Fallback::Logged, QChar(u'0')},
        {"HotKeyNote", Kind::Char, Fallback::Logged, QChar(u'9')},
        {"HotKeyTemplate", Kind::Char, Fallback::Logged, QChar(u'8')},
        {"HotKeyBlock", Kind::Char, Fallback::Quiet, QChar(u'I')},
        {"HotKeyEditor", Kind::Char, Fallback::Quiet, QChar(u'E')},
        {"Font", Kind::String, Fallback::Quiet, QString()},
        {"FontSize", Kind::Int, Fallback::Logged, 8},
        {"HotKeyBold", Kind::Char, Fallback::Quiet, QChar(u'B')},
        {"HotKeyItalic", Kind::Char, Fallback::Quiet, QChar(u'I')},
        {"HotKeyStrikeOut", Kind::Char, Fallback::Quiet, QChar(u'R')},
        {"ALPHABLEND_VALUE", Kind::Int, Fallback::Quiet, 125},
        {"LogPasswordHash", Kind::TrimmedString, Fallback::Quiet, QString()},
    }};
    return table;
}

QDateTime newFileRotationDate(const QDateTime& now)
{
    // The date is the given moment plus a fixed 7200 days; it is used both for a new file and when
    // the stored date is missing or malformed.
    return now.addDays(7200);
}

// Accepts any integer after trimming, where nonzero is true, so "-1" and "1" both read as true. It
// also accepts the words true and false in any letter case; anything else, including an empty
// text, gives no value.
std::optional<bool> readBool(const QString& text)
{
    const QString t = text.trimmed();
    bool isNumber = false;
    const qlonglong n = t.toLongLong(&isNumber);
    if (isNumber)
        return n != 0;
    if (t.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

// The value of a line converted to its kind; null when missing or malformed.
QVariant convert(Kind kind, const QString& text)
{
    switch (kind) {
    case Kind::Bool:
        if (auto b = readBool(text))
            return *b;
        return {};
    case Kind::Int: {
        bool ok = false;
        const int n = text.trimmed().toInt(&ok);
        return ok ? QVariant(n) : QVariant();
    }
    case Kind::Char:
        // Only the first character counts and nothing is trimmed, so " B" reads as a space.
        return text.isEmpty() ? QVariant() : QVariant(text.at(0));
    case Kind::String:
        // A null text means the line is missing; a line present with an empty value stays a valid
        // empty string and takes no default.
        return text.isNull() ? QVariant() : QVariant(text);
    case Kind::TrimmedString:
        return text.isNull() ? QVariant() : QVariant(text.trimmed());
    case Kind::DateTime: {
        const QDateTime dt = ReadConfigDateTime(text);
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    }
    return {};
}

QString encode(Kind kind, const QVariant& value)
{
    switch (kind) {
    case Kind::Bool:
        // Booleans are written as "-1" and "0", which readBool reads back as true and false.
        return value.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
    case Kind::Int:
        return QString::number(value.toInt());
    case Kind::Char:
        return QString(value.value<QChar>());
    case Kind::String:
    case Kind::TrimmedString:
        return value.toString();
    case Kind::DateTime:
        return WriteConfigDateTime(value.toDateTime());
    }
    return {};
}

QVariant defaultFor(const Row& row)
{
    // The rotation date has no fixed default: it is computed from the clock at each call.
    if (row.kind == Kind::DateTime)
        return newFileRotationDate(Clock::now());
    return row.defaultValue;
}

} // namespace

namespace {

// Config.ini holds the sync key: the folder and the files beside it are the
// user's alone from the first start on.
QString PrivateConfigFile()
{
    // Problems making the data folder private are logged rather than thrown, so the settings still
    // load.
    for (const QString& problem : platform::MakeDataFolderPrivate())
        WriteErrLog(QStringLiteral("TSettings.Create: ") + problem);
    return platform::DataFile(QStringLiteral("Config.ini"));
}

} // namespace

TSettings::TSettings() : TSettings(PrivateConfigFile()) {}

TSettings::TSettings(const QString& fileName) : File_Name(fileName), SL(fileName)
{
    // load throws DwError when the file cannot be read, so the constructor fails and no settings
    // object exists.
    SL.load();
    readAll();
}

void TSettings::readAll()
{
    for (int i = 0; i < SettingCount; ++i) {
        const Row& row = rows()[i];
        const QString key = QString::fromLatin1(row.key);
        const QString text = SL.value(key);
        QVariant value = convert(row.kind, text);
        // Example: WppToChange="abc" fails toInt and takes 4, and because the row is Logged the
        // log says it is malformed ("abc") and that 4 is used. A missing CheckUpdate takes true
        // without a log line.
        if (!value.isValid()) {
            value = defaultFor(row);
            if (row.fallback == Fallback::Logged)
                WriteErrLog(QStringLiteral("TSettings.Create: %1 is %2 in %3; using %4")
                                .arg(key,
                                     text.isNull() ? QStringLiteral("missing")
                                                   : QStringLiteral("malformed (\"%1\")").arg(text),
                                     File_Name, encode(row.kind, value)));
        }
        m_values[i] = value;
    }
}

// The caller's value is kept in memory as given; only the file gets its encoded text.
void TSettings::set(Setting setting, const QVariant& value)
{
    const Row& row = rows()[setting];
    m_values[setting] = value;
    const QString key = QString::fromLatin1(row.key);
    const QString text = encode(row.kind, value);
    const bool isString = row.kind == Kind::String || row.kind == Kind::TrimmedString;
    // An empty string setting removes every line of its key instead of writing "Key=", so the next
    // read finds no line and takes the Quiet default.
    if (isString && text.isEmpty())
        SL.remove(key);
    else
        SL.setValue(key, text);
    // The file is saved after every set; a write failure throws DwError after m_values has already
    // changed.
    SL.save();
}

// Lines of a fresh file in a fixed order; WppDateToChange comes from the given moment, and the key
// is written as given, even when empty.
QStringList TSettings::NewFileLines(const QDateTime& now, const QString& key)
{
    return {
        QStringLiteral("StartWithOS=true"),
        QStringLiteral("HideOnStart=-1"),
        QStringLiteral("ShowBloks=-1"),
        QStringLiteral("Key=") + key,
        QStringLiteral("WppDateToChange=") + WriteConfigDateTime(newFileRotationDate(now)),
        QStringLiteral("WppToChange=4"),
        QStringLiteral("WppRandom=0"),
        QStringLiteral("WppCurIndex=0"),
        QStringLiteral("UseHotKey=-1"),
        QStringLiteral("HotKeyMain=0"),
        QStringLiteral("HotKeyNote=9"),
        QStringLiteral("HotKeyTemplate=8"),
        QStringLiteral("HotKeyBlock=7"),
        QStringLiteral("HotKeyEditor=6"),
        QStringLiteral("Font=Tahoma"),
        QStringLiteral("FontSize=8"),
    };
}

void TSettings::WriteNewFile(const QString& fileName, const QDateTime& now, const QString& key)
{
    WritePrivateFile(fileName, SettingsFile::encode(NewFileLines(now, key), false));
}

} // namespace dw
