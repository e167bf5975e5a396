#pragma once

#include "editors/SurfaceQuestion.h"

#include <QDate>
#include <QWidget>
#include <array>
#include <memory>

class QLabel;

namespace dw {

class EditingSurface;
class OfflineNotice;
class PageHost;
class PictureButton;
class SyncClientHolder;
class PlanStore;
class NotePage;
class TextBinding;

// The day editor: the text of the day selected in the main window's calendar,
// under the Monday-to-Sunday week around it. It has no save command: its
// binding stores what the user typed within a second, and shows a newer
// stored text of the day while the user is not typing and the page is shown.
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
    ~DayEditorPage() override;

    // The note frame that the note command opens and fills.
    void setNoteFrame(NotePage* note) { m_note = note; }
    // Where a day that cannot be sent now is told.
    void setOfflineNotice(OfflineNotice* notice);
    // Who answers the editor's questions.
    void setConfirmHook(ConfirmHook hook);
    const ConfirmHook& confirmHook() const;
    // The bar button works once the desktop editing is plugged in.
    void setBarEnabled(bool enabled);

    // Shows the day `date`: asks the server for it, selects it in the
    // calendar, fills the week header and loads its stored text. An edit of
    // the day shown so far that is not stored yet is stored first, so
    // switching days never loses typing.
    void SetDate(const QDate& date);
    // The first call loads the shown day unless it is loaded; later calls do nothing.
    void GoOnceLoadCurrentDay();
    // Fills the week header for `date`: the dates of its week, the weekday
    // highlighted.
    void ShowWeekOf(const QDate& date);

    // True when the editor holds an edit the store does not have yet.
    bool HasUnsavedEdit() const;
    // Stores such an edit under the day it was typed for (its binding's
    // timer does it a second after the edit began; this does it now, before
    // the editor shows another day and at exit); a failure is logged.
    void SaveShownDayIfEdited();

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
    bool m_firstLoadDone = false;
    QString m_loadedHtml; // the shown day's stored text as loaded ("Отменить ввод")
    ClipboardCommand m_lastCommand = NoCommand;

    EditingSurface* m_editor = nullptr;
    // Weekday names and date labels, index 1 (Monday) to 7 (Sunday); each
    // carries its weekday as the property "Tag".
    std::array<QLabel*, 8> m_dayNames{};
    std::array<QLabel*, 8> m_dateLabels{};
    QWidget* m_dayHighlight = nullptr;
    PictureButton* m_bar = nullptr;
    // Ends with the page's members, before the editor it watches (a child).
    std::unique_ptr<TextBinding> m_binding;
};

} // namespace dw
