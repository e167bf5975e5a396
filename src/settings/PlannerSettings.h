#pragma once

#include "settings/SettingsFile.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <array>
#include <utility>
#include <vector>

namespace dw {

// The user's preferences, mirrored to Config.ini in the data folder. Every
// setter stores the value and rewrites the file at once; there is no separate
// save step. Used from the GUI thread only.
class PlannerSettings
{
public:
    enum Setting
    {
        StartWithOSSetting,
        HideOnStartSetting,
        ShowBloksSetting,
        CheckUpdateSetting,
        KeySetting,
        WppDateToChangeSetting,
        WppToChangeSetting,
        WppRandomSetting,
        WppCurIndexSetting,
        UseHotKeySetting,
        HotKeyMainSetting,
        HotKeyNoteSetting,
        HotKeyTemplateSetting,
        HotKeyBlockSetting,
        HotKeyEditorSetting,
        FontSetting,
        FontSizeSetting,
        HotKeyBoldSetting,
        HotKeyItalicSetting,
        HotKeyStrikeOutSetting,
        ALPHABLEND_VALUESetting,
        LogPasswordHashSetting,
        SyncServerSetting,
        SyncCaFileSetting,
        DeviceIdSetting,
        SettingCount
    };

    // Loads Config.ini of the data folder (it must exist; throws DwError when it
    // cannot be read). A missing or malformed value takes its fallback; where the
    // file should always hold the value, the fact is written to the error log.
    // The data folder and its data files are first made private to the user
    // (platform::MakeDataFolderPrivate); the file is always written 0600.
    PlannerSettings();
    explicit PlannerSettings(const QString& fileName);

    // The sixteen lines of a new Config.ini, for the moment `now`; `key` is the
    // account key of a profile provisioned with one (empty otherwise).
    static QStringList NewFileLines(const QDateTime& now, const QString& key = {});
    // Writes a new Config.ini (atomically); throws DwError on failure.
    static void WriteNewFile(const QString& fileName, const QDateTime& now,
                             const QString& key = {});

    const QString& fileName() const { return File_Name; }

    bool StartWithOS() const { return boolOf(StartWithOSSetting); }
    bool HideOnStart() const { return boolOf(HideOnStartSetting); }
    bool ShowBloks() const { return boolOf(ShowBloksSetting); }
    bool CheckUpdate() const { return boolOf(CheckUpdateSetting); }
    QString Key() const { return stringOf(KeySetting); }
    QDateTime WppDateToChange() const { return m_values[WppDateToChangeSetting].toDateTime(); }
    int WppToChange() const { return intOf(WppToChangeSetting); }
    bool WppRandom() const { return boolOf(WppRandomSetting); }
    int WppCurIndex() const { return intOf(WppCurIndexSetting); }
    bool UseHotKey() const { return boolOf(UseHotKeySetting); }
    QChar HotKeyMain() const { return charOf(HotKeyMainSetting); }
    QChar HotKeyNote() const { return charOf(HotKeyNoteSetting); }
    QChar HotKeyTemplate() const { return charOf(HotKeyTemplateSetting); }
    QChar HotKeyBlock() const { return charOf(HotKeyBlockSetting); }
    QChar HotKeyEditor() const { return charOf(HotKeyEditorSetting); }
    QChar HotKeyBold() const { return charOf(HotKeyBoldSetting); }
    QChar HotKeyItalic() const { return charOf(HotKeyItalicSetting); }
    QChar HotKeyStrikeOut() const { return charOf(HotKeyStrikeOutSetting); }
    QString Font() const { return stringOf(FontSetting); }
    int FontSize() const { return intOf(FontSizeSetting); }
    int ALPHABLEND_VALUE() const { return intOf(ALPHABLEND_VALUESetting); }
    // The sync log window's password as a salted hash (LogPassword makes and
    // checks it); empty while the build's password applies.
    QString LogPasswordHash() const { return stringOf(LogPasswordHashSetting); }
    // The sync server's address as the user wrote it ("wss://host:port"); empty
    // while the build's address applies.
    QString SyncServer() const { return stringOf(SyncServerSetting); }
    // An extra authority file for the sync server's certificate; empty for none.
    QString SyncCaFile() const { return stringOf(SyncCaFileSetting); }
    // This profile's planner among the account's devices; empty until made.
    QString DeviceId() const { return stringOf(DeviceIdSetting); }

    // Each setter stores the value, puts it into its line and rewrites the file.
    // A failed write throws DwError; the new value is kept and written by the
    // next successful setter call.
    void SetStartWithOS(bool value) { set(StartWithOSSetting, value); }
    void SetHideOnStart(bool value) { set(HideOnStartSetting, value); }
    void SetShowBloks(bool value) { set(ShowBloksSetting, value); }
    void SetCheckUpdate(bool value) { set(CheckUpdateSetting, value); }
    void SetKey(const QString& value) { set(KeySetting, value); }
    void SetWppDateToChange(const QDateTime& value) { set(WppDateToChangeSetting, value); }
    void SetWppToChange(int value) { set(WppToChangeSetting, value); }
    void SetWppRandom(bool value) { set(WppRandomSetting, value); }
    void SetWppCurIndex(int value) { set(WppCurIndexSetting, value); }
    void SetUseHotKey(bool value) { set(UseHotKeySetting, value); }
    void SetHotKeyMain(QChar value) { set(HotKeyMainSetting, value); }
    void SetHotKeyNote(QChar value) { set(HotKeyNoteSetting, value); }
    void SetHotKeyTemplate(QChar value) { set(HotKeyTemplateSetting, value); }
    void SetHotKeyBlock(QChar value) { set(HotKeyBlockSetting, value); }
    void SetHotKeyEditor(QChar value) { set(HotKeyEditorSetting, value); }
    void SetHotKeyBold(QChar value) { set(HotKeyBoldSetting, value); }
    void SetHotKeyItalic(QChar value) { set(HotKeyItalicSetting, value); }
    void SetHotKeyStrikeOut(QChar value) { set(HotKeyStrikeOutSetting, value); }
    void SetFont(const QString& value) { set(FontSetting, value); }
    void SetFontSize(int value) { set(FontSizeSetting, value); }
    void SetALPHABLEND_VALUE(int value) { set(ALPHABLEND_VALUESetting, value); }
    void SetLogPasswordHash(const QString& value) { set(LogPasswordHashSetting, value); }
    void SetSyncServer(const QString& value) { set(SyncServerSetting, value); }
    void SetSyncCaFile(const QString& value) { set(SyncCaFileSetting, value); }
    void SetDeviceId(const QString& value) { set(DeviceIdSetting, value); }

    // Several values at once, for a dialog that saves all or nothing: each
    // value of the property's type (bool, int, QChar, QString, QDateTime).
    using Changes = std::vector<std::pair<Setting, QVariant>>;
    // Writes every change in one atomic rewrite of the file. When the write
    // fails it throws DwError and neither the file nor any value changed.
    void SetMany(const Changes& changes);

private:
    void readAll();
    void set(Setting setting, const QVariant& value);

    bool boolOf(Setting s) const { return m_values[s].toBool(); }
    int intOf(Setting s) const { return m_values[s].toInt(); }
    QChar charOf(Setting s) const { return m_values[s].value<QChar>(); }
    QString stringOf(Setting s) const { return m_values[s].toString(); }

    QString File_Name;
    SettingsFile SL;
    std::array<QVariant, SettingCount> m_values;
};

} // namespace dw
