#pragma once

#include "platform/GlobalHotkeys.h"
#include "wallpaper/WallpaperLibrary.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace dw {

class GroupPanel;
class HotKeyEdit;
class PlannerSettings;
class SyncLogWindow;

// The options page: how the desktop blocks look, the wallpaper library and
// its rotation, the global hotkeys, how the planner starts and where it syncs. It shows the
// settings when opened (LoadSettings) and saves them all at once on OK; every
// other way out drops the changes. GUI thread only.
class OptionsPage : public QWidget
{
    Q_OBJECT

public:
    // What the page reaches outside itself. Empty members take the real
    // behaviour; tests answer them.
    struct Services
    {
        // The picture to add (the open-picture dialog); empty when cancelled.
        std::function<QString(QWidget* parent)> choosePicture;
        // The question before a picture is deleted; true for yes.
        std::function<bool(const QString& title, const QString& text)> confirm;
        // Tells the user of a failure (a warning box).
        std::function<void(const QString& text)> message;
        // Opens the sync log behind its password dialog.
        std::function<void()> openLog;
        // Takes the five global hotkeys; returns what could not be taken.
        std::function<QStringList(const QList<platform::HotkeyBinding>&)> registerHotkeys;
        // Frees them (hotkeys switched off).
        std::function<void()> unregisterHotkeys;
        // Writes the autostart entry (true) or removes the planner's own
        // (false); returns what failed, or nothing.
        std::function<QString(bool on)> autostart;
        // The rotation timer follows the stored interval.
        std::function<void()> intervalChanged;
        // Leaves the options for the day editor.
        std::function<void()> closed;
        // Puts the user's own picture ("WppOld.bmp") back on the desktop.
        std::function<void()> restoreUserWallpaper;
        // Makes a picture of the library the wallpaper (Apply).
        std::function<void(const QString& path)> setWallpaper;
        // The drawing settings were saved (OK): the desktop follows them.
        std::function<void()> drawingChanged;
        // The authority file for the sync server (the open-file dialog);
        // empty when cancelled.
        std::function<QString(QWidget* parent)> chooseAuthorityFile;
        // The sync server's address or authority file was saved changed: the
        // sync client connects anew with them.
        std::function<void()> syncServerChanged;
    };

    // The sizes the (hidden) title size drop-down offers.
    static constexpr int MinFontSize = 8;
    static constexpr int MaxFontSize = 14;

    OptionsPage(PlannerSettings& settings, const WallpaperLibrary& library, Services services,
                SyncLogWindow* logWindow = nullptr, QWidget* parent = nullptr);

    // Settings to controls, then the library list, its selection and the
    // hotkey fields' state.
    void LoadSettings();
    // Controls to settings in one write of Config.ini: every value or none.
    // Throws DwError (nothing saved) when a control holds no valid value: a
    // title size outside the list, a sync server address the key may not be
    // sent to, an authority file that cannot be read.
    void SetSettings();
    void SetHotKeyState();
    // OK: save, leave, and put the user's picture back where the blocks went
    // off or their opacity changed.
    void btCloseClick();

    void ListUpdate();
    void btAddClick();
    void btDellClick();
    void btApplyClick();
    void WppBoxClick();
    void btLogClick();
    void btSyncCaFileClick();

    // The library's entries as listed (the rotation works on them).
    QStringList libraryEntries() const;
    bool randomOrder() const;
    // The hotkeys in the settings, in the order of their identifiers.
    static QList<platform::HotkeyBinding> StoredHotkeys(const PlannerSettings& settings);
    // Shows which combinations could not be taken (empty: all were).
    void setHotKeyProblems(const QStringList& problems);

    // The caption of the autorun check box, naming the system the planner
    // runs on.
    static QString AutorunCaption();

private:
    void buildWallpaperTab(QWidget* tab);
    void buildHotkeyTab(QWidget* tab);
    void buildGeneralTab(QWidget* tab);
    void runCommand(const char* name, void (OptionsPage::*handler)());
    void showPreview(int row);
    void tell(const QString& text);

    PlannerSettings& m_settings;
    WallpaperLibrary m_library;
    Services m_services;
    SyncLogWindow* m_logWindow;

    // The controls that outlive the constructor. Each has the object name it
    // is made with, by which tests find it.
    QListWidget* m_pictureList = nullptr;
    QLabel* m_preview = nullptr;
    QCheckBox* m_showBlocks = nullptr;
    QCheckBox* m_transparentBlocks = nullptr;
    QComboBox* m_titleFont = nullptr;
    QComboBox* m_titleFontSize = nullptr;
    QComboBox* m_rotationInterval = nullptr;
    QCheckBox* m_randomOrder = nullptr;
    QCheckBox* m_useHotkeys = nullptr;
    HotKeyEdit* m_mainKey = nullptr;
    HotKeyEdit* m_noteKey = nullptr;
    HotKeyEdit* m_templateKey = nullptr;
    HotKeyEdit* m_blocksKey = nullptr;
    HotKeyEdit* m_editorKey = nullptr;
    HotKeyEdit* m_boldKey = nullptr;
    HotKeyEdit* m_italicKey = nullptr;
    HotKeyEdit* m_strikeOutKey = nullptr;
    QList<QLabel*> m_globalKeyLabels; // the five labels of the global key fields
    QLabel* m_hotkeyProblems = nullptr;
    QCheckBox* m_autorun = nullptr;
    QCheckBox* m_hideOnStart = nullptr;
    QCheckBox* m_checkUpdates = nullptr;
    QLineEdit* m_syncServer = nullptr;
    QLineEdit* m_syncCaFile = nullptr;

    // Whether the blocks were transparent when the settings were last loaded.
    bool m_transparentWhenLoaded = false;
};

} // namespace dw
