/*
 * Builds one editable block: a fixed-height header with a left-aligned title and a right-aligned
 * date above an editing surface, with a TextBinding created over that surface doing the loading
 * and storing. Loading, pending edits, storing, release and the offline notice are handed to the
 * binding, while the confirm hook, template source and key filter go to the surface.
 */
#include "desktop/DesktopBlockEditor.h"

#include "editors/EditingSurface.h"
#include "editors/Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace dw {

DesktopBlockEditor::DesktopBlockEditor(PlanStore& store, TextBinding::SyncPortSource sync,
                                       QWidget* parent)
    : QWidget(parent)
{
    resize(284, 345); // the editor window sets the real size
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(QString::fromLatin1("#f0f0f0")));
    setPalette(colours);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("pHeader"));
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setAutoFillBackground(true);
    // Only the header's own palette changes; the header fills its background, so this colour shows
    // behind both labels.
    setHeaderColour(kAccent);
    m_title = new QLabel(QStringLiteral("ЗАМЕТКИ"), m_header);
    m_title->setObjectName(QStringLiteral("lbTitle"));
    // Starts with the title's text; setHeader replaces both labels.
    m_dateLabel = new QLabel(QStringLiteral("ЗАМЕТКИ"), m_header);
    m_dateLabel->setObjectName(QStringLiteral("lbDate"));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(kLabelInset, 0, kLabelInset, 0);
    header->addWidget(m_title, 1);
    header->addWidget(m_dateLabel);

    m_editor = new EditingSurface(SurfaceHost::BlockEditor, this);
    m_editor->setObjectName(QStringLiteral("WebBrowser"));
    m_editor->setFrameShape(QFrame::NoFrame);
    // The caret's block keeps its text: the user may be about to type there.
    m_binding = std::make_unique<TextBinding>(*m_editor, store, std::move(sync),
                                              TextBinding::Rules{TextBinding::Storing::WhileTyping,
                                                                 /*holdUnderCaret=*/true,
                                                                 /*holdWhileHidden=*/false});
    // A replacing command counts as an edit, so the binding stores even when the text comes out
    // the same.
    connect(m_editor, &EditingSurface::contentReplaced, m_binding.get(), &TextBinding::markEdited);

    auto* body = new QVBoxLayout;
    // No right margin: the surface reaches the block's right edge.
    body->setContentsMargins(kSurfaceMargin, kSurfaceMargin, 0, kSurfaceMargin);
    body->addWidget(m_editor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    // Stretch 1: the surface takes all height left below the fixed 35-pixel header.
    layout->addLayout(body, 1);
}

DesktopBlockEditor::~DesktopBlockEditor() = default;

void DesktopBlockEditor::setHeader(const QString& title, const QString& date,
                                   const QString& fontName, int pointSize)
{
    QFont font(fontName);
    // A size of 0 or less falls back to 8 points, e.g. a setting of 0 gives an 8-point bold font.
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    font.setBold(true);
    for (QLabel* label : {m_title, m_dateLabel}) {
        label->setFont(font);
        QPalette colours = label->palette();
        // Black text whatever colour the header has.
        colours.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(colours);
    }
    m_title->setText(title);
    m_dateLabel->setText(date);
}

void DesktopBlockEditor::setTitleOnly()
{
    m_dateLabel->hide();
    // The title already has stretch 1, so with the date hidden it centres across the whole header.
    m_title->setAlignment(Qt::AlignCenter);
}

void DesktopBlockEditor::setHeaderColour(const QColor& colour)
{
    QPalette colours = m_header->palette();
    colours.setColor(QPalette::Window, colour);
    m_header->setPalette(colours);
}

QColor DesktopBlockEditor::headerColour() const
{
    // Reads back what setHeaderColour set: kAccent unless changed later.
    return m_header->palette().color(QPalette::Window);
}

void DesktopBlockEditor::load(const QString& member)
{
    m_binding->load(member);
}

bool DesktopBlockEditor::hasPendingEdit() const
{
    return m_binding->hasPendingEdit();
}

bool DesktopBlockEditor::storePending()
{
    return m_binding->storePending();
}

void DesktopBlockEditor::release()
{
    m_binding->release();
}

void DesktopBlockEditor::setConfirmHook(ConfirmHook hook)
{
    m_editor->setConfirmHook(std::move(hook));
}

void DesktopBlockEditor::setTemplateSource(std::function<QString()> source)
{
    m_editor->setTemplateSource(std::move(source));
}

void DesktopBlockEditor::setOfflineNotice(OfflineNotice* notice)
{
    m_binding->setOfflineNotice(notice);
}

void DesktopBlockEditor::watchKeys(QObject* filter)
{
    // The filter sees the surface's events before the surface does; an event it consumes never
    // reaches the text.
    m_editor->installEventFilter(filter);
}

} // namespace dw
