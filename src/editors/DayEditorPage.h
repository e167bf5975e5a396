#pragma once

#include <QDate>
#include <QWidget>
#include <array>

class QLabel;

namespace dw {

class EditingSurface;
class PageHost;
class PictureButton;
class SyncClientHolder;
class PlanStore;
class NotePage;

// The day editor: the text of the day selected in the main window's calendar,
// under the Monday-to-Sunday week around it. It has no save command: the main
// window's change detection reads WebBrowser every second and stores what
// changed; this frame loads days and keeps the texts and the flag that the
// change detection compares with.
class DayEditorPage : public QWidget
{
    Q_OBJECT

public:
    // The last clipboard command, which "Повторить" runs again.
    enum ClipboardCommand
    {
        NoCommand = 0,
        CopyCommand = 1,
        CutCommand = 2,
        PasteCommand = 3,
        UndoCommand = 4,
    };

    DayEditorPage(PlanStore& store, const SyncClientHolder& sync, PageHost& host,
                  QWidget* parent = nullptr);

    // The note frame that the note command opens and fills.
    void setNoteFrame(NotePage* note) { m_note = note; }

    // Shows the day `date`: asks the server for it, selects it in the
    // calendar, fills the week header and loads its stored text. An edit of
    // the day shown so far that the change detection has not stored yet is
    // stored first, so switching days never loses typing.
    void SetDate(const QDate& date);
    // The first call loads the shown day unless it is loaded; later calls do nothing.
    void GoOnceLoadCurrentDay();
    bool FirstLoadDone = false;

    // Stores the editor's text (without the background marker) as the day
    // `date`, saves Data.json and sends it to the server. A failure to save
    // throws; a failed send does not (the day is kept locally either way).
    void StoreDay(const QDate& date);
    // True when the editor holds an edit the change detection has not stored.
    bool HasUnsavedEdit() const;
    // Stores such an edit under the day it was typed for (before the editor
    // shows another day, and at exit); a failure is logged.
    void SaveShownDayIfEdited();

    // The state the change detection shares with this frame.
    bool DayChanged = false; // a formatting command ran: store at the next tick
    QString LastDayHTML;     // the editor's text as last seen or loaded
    QString LoadedDayHTML;   // the shown day's stored text as loaded (undo)

    ClipboardCommand lastClipboardCommand() const { return m_lastCommand; }

    // Commands (the picture buttons; cut and paste also in the context menu).
    void btCopyClick();
    void btCutClick();
    void btPastClick();
    void btUndoClick();
    void btRedoClick();
    void btNowClick();
    void btForwardMouseDown();
    void btNextMouseDown();
    // A weekday or date label with tag 1 (Monday) to 7 (Sunday).
    void vsClick(int tag);
    void btClearClick();
    void btTemplateClick();
    // Opens the note frame with the stored note.
    void FrameClick();
    void btSettingsClick();
    void btBarClick();

    EditingSurface* WebBrowser = nullptr;
    // Weekday names and date labels, index 1 (Monday) to 7 (Sunday); each
    // carries its weekday as the property "Tag".
    std::array<QLabel*, 8> dayNames{};
    std::array<QLabel*, 8> dateLabels{};
    QWidget* dayLumin = nullptr;
    PictureButton* btForward = nullptr;
    PictureButton* btNext = nullptr;
    PictureButton* btSettings = nullptr;
    PictureButton* btCopy = nullptr;
    PictureButton* btCut = nullptr;
    PictureButton* btPast = nullptr;
    PictureButton* btUndo = nullptr;
    PictureButton* btRedo = nullptr;
    PictureButton* btNow = nullptr;
    PictureButton* btBar = nullptr;
    PictureButton* btClear = nullptr;
    PictureButton* btTemplate = nullptr;
    PictureButton* btNote = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildToolStrip(QWidget* strip);
    void BuildWeekHeader(QWidget* header);
    void BuildCommandStrip(QWidget* strip);
    void LoadDay(const QDate& date);
    // Connects a button to a command that reports its failure to the user.
    void bind(PictureButton* button, const char* name, void (DayEditorPage::*command)());

    PlanStore& m_store;
    const SyncClientHolder& m_sync; // the client is plugged in after the pages exist
    PageHost& m_host;
    NotePage* m_note = nullptr;
    QDate m_shownDate; // the day whose text the editor holds
    ClipboardCommand m_lastCommand = NoCommand;
};

} // namespace dw
