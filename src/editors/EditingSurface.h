#pragma once

#include "editors/SurfaceQuestion.h"

#include <QPoint>
#include <QString>
#include <QTextEdit>
#include <QVariant>
#include <functional>

class QMenu;
class QTextCharFormat;

namespace dw {

// The hosts of an editing surface; each has its own context menu.
enum class SurfaceHost
{
    DayEditor,     // DayEditorPage: menu mOutPopup
    NoteFrame,     // NotePage: menu memoPopup
    TemplateFrame, // TemplatePage: menu memoPopup
    BlockEditor,   // DesktopBlockEditor: menu PopupMenu
};

// Near the bottom of the screen a host's context menu opens `pixels` above
// the cursor: when the screen's bottom is at most `nearBottom` pixels below it.
struct MenuLift
{
    int pixels = 0;
    int nearBottom = -1;
};
MenuLift MenuLiftFor(SurfaceHost host);
// The menu's top for a cursor at `cursorY` on a screen whose bottom edge is `screenBottom`.
int LiftedMenuY(int cursorY, int screenBottom, MenuLift lift);

// The editing surface of every text the user writes: a rich-text editor whose
// content is a clean HTML fragment (HtmlFragment.h), with the formatting,
// clipboard and replacing commands and the context menu of its host.
class EditingSurface : public QTextEdit
{
    Q_OBJECT

public:
    explicit EditingSurface(SurfaceHost host, QWidget* parent = nullptr);

    SurfaceHost host() const { return m_host; }

    // The stored form of the text. Reading it after setBodyHtml without an
    // edit gives NormalizeHtmlFragment of what was written.
    QString bodyHtml() const;
    // Replaces the whole text; the caret goes to the start and the undo
    // history is cleared.
    void setBodyHtml(const QString& html);

    // The editing commands by the browser's command names, compared without
    // letter case:
    //   "Bold", "Italic", "StrikeThrough": on, or off when all of the selection
    //     already has it;
    //   "ForeColor": value a Windows colour integer 0x00BBGGRR, or a colour
    //     name or "#rrggbb" text;
    //   "FontSize": value an HTML font size, 1 to 7 (others are clamped);
    //   "RemoveFormat": plain text again (links and pictures stay), no question;
    //   "Copy", "Cut", "Paste": on the current selection and the clipboard.
    // Formatting applies to the selection, or with only a caret to what is
    // typed next; either way formatCommandRun follows. Returns false, and
    // logs, for an unknown command or a value it cannot use.
    bool ExecCommand(const QString& name, const QVariant& value = {});

    // The menu commands, for hosts' buttons and menus.
    void Bold();
    void Italic();
    void StrikeThrough();
    void ForeColor(const QVariant& value);
    void FontSize(int size);
    // "Clear Format": asks first; on anything but OK nothing changes.
    void ClearFormat();
    void Copy();
    void Cut();
    void Paste();

    // The question before a template replaces a text that is not blank
    // (blank: nothing but spaces and control characters); true to go on.
    // The day editor asks this, talks to the server, then writes the template.
    bool ConfirmTemplateInsert();
    // Insert the template: the question above, then `templateHtml` becomes
    // the whole text and contentReplaced follows. False when declined.
    bool InsertTemplate(const QString& templateHtml);
    // Clear the day (day editor) or the block (other hosts): always asks, then
    // empties the text and contentReplaced follows. False when declined.
    bool ClearText();

    // The questions go to `hook`; by default a QMessageBox asks.
    void setConfirmHook(ConfirmHook hook) { m_confirm = std::move(hook); }
    const ConfirmHook& confirmHook() const { return m_confirm; }
    // Where the block editor's "Вставить шаблон" takes the stored template from.
    void setTemplateSource(std::function<QString()> source)
    {
        m_templateSource = std::move(source);
    }

    // Where the context menu opens for a right click at `globalPos`.
    QPoint menuPosition(const QPoint& globalPos) const;

signals:
    // A formatting command ran (selection or caret), by its name as listed
    // at ExecCommand; the day editor marks its day changed.
    void formatCommandRun(const QString& command);
    // "Copy", "Cut" or "Paste" ran; the day editor remembers it for repeat.
    void clipboardCommandRun(const QString& command);
    // The template was inserted or the text cleared; the block editor marks
    // itself modified.
    void contentReplaced();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Only inline pictures; never a file or an address (SafeTextDocument.h).
    QVariant loadResource(int type, const QUrl& name) override;
    // The clipboard carries the clean fragment, so that a text copied here
    // and pasted back keeps its formatting and nothing of the editor's own.
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    using FormatTest = std::function<bool(const QTextCharFormat&)>;
    using FormatEdit = std::function<void(QTextCharFormat&)>;

    void BuildMenu();
    void UpdateMenuStates();
    void InsertTemplateFromSource();
    bool Ask(const SurfaceQuestion& question);
    bool RunFormatting(const QString& command, const QVariant& value);
    void Toggle(const FormatTest& has, const FormatEdit& on, const FormatEdit& off);
    bool SelectionHasAll(const FormatTest& has) const;
    void EditCharFormat(const FormatEdit& edit);

    SurfaceHost m_host;
    // The host's context menu, named mOutPopup, memoPopup or PopupMenu.
    QMenu* m_menu = nullptr;
    QAction* m_cutAction = nullptr;
    QAction* m_pasteAction = nullptr;
    ConfirmHook m_confirm;
    std::function<QString()> m_templateSource;
};

} // namespace dw
