#pragma once

#include <QColor>
#include <QDate>
#include <QWidget>

class QLabel;

namespace dw {

class EditingSurface;

// One block of the week as the desktop shows it, made editable: a header with
// the block's title and date over an editing surface with the block editor's
// context menu. It neither loads nor saves: the editor window fills it and
// stores what changed.
class DesktopBlockEditor : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 35;
    static constexpr int kLabelInset = 15;
    static constexpr int kSurfaceMargin = 10; // left, top and bottom; none right

    explicit DesktopBlockEditor(QWidget* parent = nullptr);

    // Title and date in the header's font (name and size in points, bold).
    void setHeader(const QString& title, const QString& date, const QString& fontName,
                   int pointSize);
    // The note's header: the title fills it, centred, and the date is hidden.
    void setTitleOnly();
    void setHeaderColour(const QColor& colour);
    QColor headerColour() const;

    // The day this block shows; for the note the displayed week's shifted
    // today, which nothing reads.
    QDate Date;
    // Set by "Вставить шаблон" and "Очистить"; the editor window stores the
    // block at its next tick and clears it.
    bool Modified = false;

    QWidget* pHeader = nullptr;
    QLabel* lbTitle = nullptr;
    QLabel* lbDate = nullptr;
    EditingSurface* WebBrowser = nullptr;
};

} // namespace dw
