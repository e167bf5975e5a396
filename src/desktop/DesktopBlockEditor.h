#pragma once

#include "editors/SurfaceQuestion.h"
#include "editors/TextBinding.h"

#include <QColor>
#include <QDate>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

namespace dw {

class EditingSurface;
class OfflineNotice;
class PlanStore;

// One block of the week as the desktop shows it, made editable: a header with
// the block's title and date over an editing surface with the block editor's
// context menu. Its binding stores what the user typed within a second and
// shows a newer stored text while the caret is elsewhere; the editor window
// says which text it edits and stores it before it goes away.
class DesktopBlockEditor : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 35;
    static constexpr int kLabelInset = 15;
    static constexpr int kSurfaceMargin = 10; // left, top and bottom; none right

    DesktopBlockEditor(PlanStore& store, TextBinding::SyncPortSource sync,
                       QWidget* parent = nullptr);
    ~DesktopBlockEditor() override;

    // Title and date in the header's font (name and size in points, bold).
    void setHeader(const QString& title, const QString& date, const QString& fontName,
                   int pointSize);
    // The note's header: the title fills it, centred, and the date is hidden.
    void setTitleOnly();
    void setHeaderColour(const QColor& colour);
    QColor headerColour() const;

    // The day this block shows; for the note the displayed week's shifted
    // today, which nothing reads.
    const QDate& date() const { return m_date; }
    void setDate(const QDate& date) { m_date = date; }

    // Shows the stored text of `member` ("note" or a day key) and edits it.
    void load(const QString& member);
    // An edit the store does not hold yet ("Вставить шаблон" and "Очистить"
    // count, though the text may come out the same).
    bool hasPendingEdit() const;
    // Stores a pending edit now; false when Data.json could not be written.
    bool storePending();
    // Stores nothing more: the window is on its way out.
    void release();

    void setConfirmHook(ConfirmHook hook);
    void setTemplateSource(std::function<QString()> source);
    void setOfflineNotice(OfflineNotice* notice);
    // Keys typed into the surface pass `filter` first (the window's Esc).
    void watchKeys(QObject* filter);

private:
    QDate m_date;
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_dateLabel = nullptr;
    EditingSurface* m_editor = nullptr;
    // Ends with the block's members, before the editor it watches (a child).
    std::unique_ptr<TextBinding> m_binding;
};

} // namespace dw
