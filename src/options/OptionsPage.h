#pragma once

#include "platform/GlobalHotkeys.h"
#include "wallpaper/WallpaperLibrary.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QTabWidget;

namespace dw {

class GroupPanel;
class HotKeyEdit;
class OptionButton;
class PlannerSettings;
class SyncLogWindow;

// The options page: how the desktop blocks look, the wallpaper library and
// its rotation, the global hotkeys and how the planner starts. It shows the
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
    // Throws DwError (nothing saved) when a control holds no valid value.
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

    // The library's entries as listed (the rotation works on them).
    QStringList libraryEntries() const;
    bool randomOrder() const;
    // The hotkeys in the settings, in the order of their identifiers.
    static QList<platform::HotkeyBinding> StoredHotkeys(const PlannerSettings& settings);
    // Shows which combinations could not be taken (empty: all were).
    void setHotKeyProblems(const QStringList& problems);

    // The controls, by their names in the layout.
    QTabWidget* PageControl = nullptr;
    QListWidget* WppBox = nullptr;
    QLabel* imgPreview = nullptr;
    OptionButton* btAdd = nullptr;
    OptionButton* btDell = nullptr;
    OptionButton* btApply = nullptr;
    QCheckBox* cbShowBloks = nullptr;
    QCheckBox* cbAlphaBlend = nullptr;
    QComboBox* cbFonts = nullptr;
    QComboBox* cbFontSize = nullptr;
    QComboBox* cbWppTime = nullptr;
    QCheckBox* cbWppRandom = nullptr;
    QCheckBox* cbUseHotKey = nullptr;
    HotKeyEdit* edHKmain = nullptr;
    HotKeyEdit* edHKnote = nullptr;
    HotKeyEdit* edHKtemplate = nullptr;
    HotKeyEdit* edHK_block = nullptr;
    HotKeyEdit* edHK_Editor = nullptr;
    HotKeyEdit* edHKBold = nullptr;
    HotKeyEdit* edHKItalic = nullptr;
    HotKeyEdit* edHKStrikeOut = nullptr;
    QList<QLabel*> globalKeyLabels; // the five labels of the global key fields
    QLabel* lbHotKeyProblems = nullptr;
    QCheckBox* cbAutorun = nullptr;
    QCheckBox* cbHide = nullptr;
    QCheckBox* cbCheckUpdates = nullptr;
    OptionButton* btLog = nullptr;
    OptionButton* btClose = nullptr;

    // The state of cbAlphaBlend when the settings were last loaded.
    bool UseAlphaBlend = false;

    // The caption of cbAutorun, naming the system the planner runs on.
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
};

} // namespace dw
