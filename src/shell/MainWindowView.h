#pragma once

#include <QString>

class QAction;
class QCalendarWidget;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSystemTrayIcon;
class QTextEdit;
class QWidget;

namespace dw {

class PanelButton;
class PictureButton;
class SyncStatusLabel;
class ConfirmationDialog;
class AboutPage;
class DayEditorPage;
class NotePage;
class SettingsStrip;
class TemplatePage;

// The main window's look: the header, the left column (search, note preview,
// calendar), the page area on the right with its pages, the tray icon and its
// menu, and the confirmation dialog. It builds the controls into the window
// and places the pages; what they do is the window's business. The controls
// belong to the window (Qt parents); this class only knows where they are.
class MainWindowView
{
public:
    // Builds the controls into `window` (fixed size, icon, colours, fonts).
    explicit MainWindowView(QWidget& window);

    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    // Lays the pages out in the page area: the settings strip on top of the
    // page it opened, the day editor shown, the others hidden.
    void PlacePages(DayEditorPage* day, NotePage* note, SettingsStrip* settingsStrip,
                    TemplatePage* tmpl, AboutPage* about);
    // Places the options page under the settings strip, hidden (null: the
    // planner has none).
    void PlaceOptionsPage(QWidget* options);
    // Deletes the page area with its pages (they refer to the plan store,
    // which goes before the window's other controls).
    void DeletePageArea();

    // The header: it is the title bar.
    QLabel* header() const { return pHead; }
    PictureButton* collapseButton() const { return imgCollapse; }
    PictureButton* closeButton() const { return imgClose; }
    SyncStatusLabel* syncStatus() const { return lbSync; }
    // "История": the versions of the text on the shown page.
    PanelButton* historyButton() const { return btHistory; }
    PanelButton* exportButton() const { return btExport; }

    // The left column.
    QLineEdit* searchBox() const { return Search; }
    QAction* searchButton() const { return btSearch; } // inside the box
    QLabel* columnTitle() const { return lbTitle; }    // "Заметки" or the search's caption
    PictureButton* closeSearchButton() const { return btCloseSearch; }
    QTextEdit* notePreview() const { return mNote; }
    QListWidget* searchResults() const { return lbSearch; }
    QCalendarWidget* calendar() const { return Calendar; }
    // The hidden working control of the stored-format conversion.
    QTextEdit* conversionEditor() const { return SearchRE; }

    // The page area and its pages.
    QWidget* pageArea() const { return pFrames; }
    // Holds the keyboard focus that the note preview must not keep.
    QLineEdit* focusKeeper() const { return edFokus; }
    DayEditorPage* dayPage() const { return frMain; }
    NotePage* notePage() const { return frNote; }
    SettingsStrip* settingsStrip() const { return frSettings; }
    TemplatePage* templatePage() const { return frTemplate; }
    QWidget* optionsPage() const { return frOptions; }
    AboutPage* aboutPage() const { return frDevelopers; }
    ConfirmationDialog* confirmDialog() const { return fmConfirm; }

    // The notification area.
    QSystemTrayIcon* trayIcon() const { return TrayIcon; }
    QMenu* trayMenu() const { return TrayPopup; }
    QAction* showWindowAction() const { return N1; }
    QAction* siteAction() const { return N2; }
    QAction* exportAction() const { return NExport; }
    QAction* exitAction() const { return exitMenuAction; }

private:
    void BuildWindow(QWidget& window);
    void BuildLeftColumn(QWidget& window);
    void BuildCalendar();
    void BuildTray(QWidget& window);

    QLabel* pHead = nullptr;
    PictureButton* imgCollapse = nullptr;
    PictureButton* imgClose = nullptr;
    SyncStatusLabel* lbSync = nullptr;
    PanelButton* btHistory = nullptr;
    PanelButton* btExport = nullptr;
    QWidget* pLeft = nullptr;
    QLineEdit* Search = nullptr;
    QAction* btSearch = nullptr;
    QLabel* lbTitle = nullptr;
    PictureButton* btCloseSearch = nullptr;
    QTextEdit* mNote = nullptr;
    QListWidget* lbSearch = nullptr;
    QWidget* pCalendar = nullptr;
    QLabel* Label2 = nullptr;
    QCalendarWidget* Calendar = nullptr;
    QWidget* pFrames = nullptr;
    QLineEdit* edFokus = nullptr;
    QTextEdit* SearchRE = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayPopup = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* NExport = nullptr;
    QAction* exitMenuAction = nullptr;

    DayEditorPage* frMain = nullptr;
    NotePage* frNote = nullptr;
    SettingsStrip* frSettings = nullptr;
    TemplatePage* frTemplate = nullptr;
    QWidget* frOptions = nullptr;
    AboutPage* frDevelopers = nullptr;
    ConfirmationDialog* fmConfirm = nullptr;
};

} // namespace dw
