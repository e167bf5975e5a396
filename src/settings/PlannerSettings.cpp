/*
 * Keeps the planner's preferences in memory and in Config.ini, driven by one table row per
 * property. The constructor loads the file's lines and converts each row's line to its kind. When
 * a line is missing or malformed, the row's default is used, and this is logged for rows the
 * program always writes. Setters change one value and its line and save at once, while SetMany
 * edits copies and swaps them in only after the save succeeds. NewFileLines and WriteNewFile
 * produce the first file, which the same table reads back.
 */
#include "settings/PlannerSettings.h"

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "platform/DataFolder.h"
#include "settings/ConfigDateTime.h"

#include <array>
#include <cstddef>
#include <optional>

namespace dw {
namespace {

// Each kind decides how a line's text is parsed (convert), written (encode) and defaulted
// (defaultFor).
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
    PlannerSettings::Setting setting; // the row's own property: the table is checked against it
    const char* key;
    Kind kind;
    Fallback fallback;
    // Bool: 0 or 1; Int: the number; Char: the character. Strings fall back to
    // empty, WppDateToChange to a date that depends on the time.
    int defaultValue;
};

using Setting = PlannerSettings::Setting;

// One row per property, in the order the file is read.
constexpr std::array<Row, PlannerSettings::SettingCount> kRows{{
    {PlannerSettings::StartWithOSSetting, "StartWithOS", Kind::Bool, Fallback::Logged, 1},
    {PlannerSettings::HideOnStartSetting, "HideOnStart", Kind::Bool, Fallback::Logged, 1},
    {PlannerSettings::ShowBloksSetting, "ShowBloks", Kind::Bool, Fallback::Logged, 1},
    {PlannerSettings::CheckUpdateSetting, "CheckUpdate", Kind::Bool, Fallback::Quiet, 1},
    {PlannerSettings::KeySetting, "Key", Kind::TrimmedString, Fallback::Quiet, 0},
    {PlannerSettings::WppDateToChangeSetting, "WppDateToChange", Kind::DateTime, Fallback::Logged,
     0},
    {PlannerSettings::WppToChangeSetting, "WppToChange", Kind::Int, Fallback::Logged, 4},
    {PlannerSettings::WppRandomSetting, "WppRandom", Kind::Bool, Fallback::Logged, 0},
    {PlannerSettings::WppCurIndexSetting, "WppCurIndex", Kind::Int, Fallback::Logged, 0},
    {PlannerSettings::UseHotKeySetting, "UseHotKey", Kind::Bool, Fallback::Quiet, 1},
    {PlannerSettings::HotKeyMainSetting, "HotKeyMain", Kind::Char, Fallback::Logged, u'0'},
    {PlannerSettings::HotKeyNoteSetting, "HotKeyNote", Kind::Char, Fallback::Logged, u'9'},
    {PlannerSettings::HotKeyTemplateSetting, "HotKeyTemplate", Kind::Char, Fallback::Logged, u'8'},
    {PlannerSettings::HotKeyBlockSetting, "HotKeyBlock", Kind::Char, Fallback::Quiet, u'I'},
    {PlannerSettings::HotKeyEditorSetting, "HotKeyEditor", Kind::Char, Fallback::Quiet, u'E'},
    {PlannerSettings::FontSetting, "Font", Kind::String, Fallback::Quiet, 0},
    {PlannerSettings::FontSizeSetting, "FontSize", Kind::Int, Fallback::Logged, 8},
    {PlannerSettings::HotKeyBoldSetting, "HotKeyBold", Kind::Char, Fallback::Quiet, u'B'},
    {PlannerSettings::HotKeyItalicSetting, "HotKeyItalic", Kind::Char, Fallback::Quiet, u'I'},
    {PlannerSettings::HotKeyStrikeOutSetting, "HotKeyStrikeOut", Kind::Char, Fallback::Quiet, u'R'},
    {PlannerSettings::ALPHABLEND_VALUESetting, "ALPHABLEND_VALUE", Kind::Int, Fallback::Quiet, 125},
    {PlannerSettings::LogPasswordHashSetting, "LogPasswordHash", Kind::TrimmedString,
     Fallback::Quiet, 0},
    {PlannerSettings::SyncServerSetting, "SyncServer", Kind::TrimmedString, Fallback::Quiet, 0},
    {PlannerSettings::SyncCaFileSetting, "SyncCaFile", Kind::TrimmedString, Fallback::Quiet, 0},
    {PlannerSettings::DeviceIdSetting, "DeviceId", Kind::TrimmedString, Fallback::Quiet, 0},
}};

// The values are kept in an array indexed by the enum, so each row must sit at
// its property's place: a moved row would read and write another property.
constexpr bool EveryRowAtItsPlace()
{
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (std::size_t(kRows[i].setting) != i || kRows[i].key == nullptr)
            return false;
    return true;
}
static_assert(EveryRowAtItsPlace(), "the settings table is out of the enum's order");

// Indexes the table directly; the static_assert above keeps each row at its own setting's index.
const Row& RowOf(Setting setting)
{
    return kRows[std::size_t(setting)];
}

QDateTime newFileRotationDate(const QDateTime& now)
{
    // 7200 days is about 19.7 years, so a new file's rotation date lies far in the future.
    return now.addDays(7200);
}

std::optional<bool> readBool(const QString& text)
{
    // Numbers are tried first: "-1" and "5" read as true and "0" as false. Otherwise "true" or
    // "false" in any case is accepted, and "yes" gives null, so the row's fallback applies.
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
        // toInt also fails on numbers beyond the range of int, and those lines then fall back.
        const int n = text.trimmed().toInt(&ok);
        return ok ? QVariant(n) : QVariant();
    }
    case Kind::Char:
        // Only the first character counts, and the text is not trimmed: "AB" gives 'A', and " A"
        // gives a space.
        return text.isEmpty() ? QVariant() : QVariant(text.at(0));
    case Kind::String:
        // Only a null text counts as missing; an empty but non-null text stays an empty string,
        // with no fallback.
        return text.isNull() ? QVariant() : QVariant(text);
    case Kind::TrimmedString:
        return text.isNull() ? QVariant() : QVariant(text.trimmed());
    case Kind::DateTime: {
        const QDateTime dt = ReadConfigDateTime(text);
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    }
    // Reached only for a Kind value outside the enum.
    return {};
}

QString encode(Kind kind, const QVariant& value)
{
    switch (kind) {
    case Kind::Bool:
        // True is written as -1, which readBool reads back as true through its number branch.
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
    switch (row.kind) {
    case Kind::Bool:
        return row.defaultValue != 0;
    case Kind::Int:
        return row.defaultValue;
    case Kind::Char:
        // Char defaults are stored as their code, so u'0' is kept as 48 and comes back as QChar
        // '0'.
        return QChar(char16_t(row.defaultValue));
    case Kind::String:
    case Kind::TrimmedString:
        return QString();
    case Kind::DateTime:
        // Evaluated on each use, so the fallback date depends on when the file is read.
        return newFileRotationDate(Clock::now());
    }
    return {};
}

} // namespace

namespace {

// Config.ini holds the sync key: the folder and the files beside it are the
// user's alone from the first start on.
QString PrivateConfigFile()
{
    // Problems in making the folder private are logged, not thrown, and the file name is returned
    // either way.
    for (const QString& problem : platform::MakeDataFolderPrivate())
        WriteErrLog(QStringLiteral("TSettings.Create: ") + problem);
    return platform::DataFile(QStringLiteral("Config.ini"));
}

} // namespace

// Delegating makes the folder private before SL is built and loaded.
PlannerSettings::PlannerSettings() : PlannerSettings(PrivateConfigFile()) {}

PlannerSettings::PlannerSettings(const QString& fileName) : File_Name(fileName), SL(fileName)
{
    // The file must be loaded before readAll converts its lines.
    SL.load();
    readAll();
}

void PlannerSettings::readAll()
{
    for (const Row& row : kRows) {
        const QString key = QString::fromLatin1(row.key);
        const QString text = SL.value(key);
        QVariant value = convert(row.kind, text);
        if (!value.isValid()) {
            value = defaultFor(row);
            if (row.fallback == Fallback::Logged)
                WriteErrLog(QStringLiteral("TSettings.Create: %1 is %2 in %3; using %4")
                                .arg(key,
                                     text.isNull() ? QStringLiteral("missing")
                                                   : QStringLiteral("malformed (\"%1\")").arg(text),
                                     File_Name, encode(row.kind, value)));
        }
        // The converted value, not the raw text, is kept, and a later save writes it back in the
        // row's encoding.
        m_values[row.setting] = value;
    }
}

namespace {

void PutLine(SettingsFile& file, Setting setting, const QVariant& value)
{
    const Row& row = RowOf(setting);
    const QString key = QString::fromLatin1(row.key);
    const QString text = encode(row.kind, value);
    const bool isString = row.kind == Kind::String || row.kind == Kind::TrimmedString;
    // An empty string removes the line instead of writing "Key=". Every string row is Quiet, so
    // the missing line reads back as empty with no log entry.
    if (isString && text.isEmpty())
        file.remove(key);
    else
        file.setValue(key, text);
}

} // namespace

void PlannerSettings::set(Setting setting, const QVariant& value)
{
    // The order matters: save writes SL as it stands, so the line must be put in before it.
    m_values[setting] = value;
    PutLine(SL, setting, value);
    SL.save();
}

void PlannerSettings::SetMany(const Changes& changes)
{
    // The lines and values are changed on copies, which replace the live ones
    // only once the file holds them.
    SettingsFile lines = SL;
    auto values = m_values;
    // A setting listed twice takes its last value.
    for (const auto& [setting, value] : changes) {
        values[setting] = value;
        PutLine(lines, setting, value);
    }
    lines.save();
    // Reached only when save did not throw, so a failed save leaves SL and m_values as they were.
    SL = std::move(lines);
    m_values = std::move(values);
}

// Every Logged row has a line here, and every row without a line is Quiet, so reading a fresh file
// logs nothing. "StartWithOS=true" is read through readBool's word branch.
QStringList PlannerSettings::NewFileLines(const QDateTime& now, const QString& key)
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

void PlannerSettings::WriteNewFile(const QString& fileName, const QDateTime& now,
                                   const QString& key)
{
    WritePrivateFile(fileName, SettingsFile::encode(NewFileLines(now, key), false));
}

} // namespace dw
