/*
 * Wraps a QTextEdit over a SafeTextDocument and runs named editing commands. ExecCommand matches a
 * name case-insensitively, runs clipboard commands directly and formatting through RunFormatting,
 * and emits clipboardCommandRun or formatCommandRun only when the command succeeded. Formatting
 * applies run by run across the selection through SelectedPieces and EditCharFormat; with only a
 * caret, it applies to the format of the next typing. Questions go through the m_confirm hook, a
 * message box by default, and an empty hook declines them. The context menu is built once per host
 * kind and lifted near the screen bottom. Copy and paste pass through the HTML fragment writer and
 * normaliser.
 */
#include "editors/EditingSurface.h"

#include "common/DwError.h"
#include "editors/HtmlFragment.h"
#include "logging/ErrLog.h"
#include "text/EditorDefaults.h"
#include "text/SafeTextDocument.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <algorithm>

namespace dw {
namespace {

const QString kClearFormatQuestion = QStringLiteral("Очистить форматирование выделенного текста?");
const QString kTemplateTitle = QStringLiteral("Удалить данные за день?");
const QString kTemplateMessage = QStringLiteral(
    "Вставка шаблона возможна только в пустое поле, введенные ранее данные будут очищены!");
const QString kClearDayTitle = QStringLiteral("Удалить данные?");
const QString kClearDayMessage = QStringLiteral("Все заметки для выбранной даты будут уничтожены");
const QString kClearBlockTitle = QStringLiteral("Удалить данные за день?");
const QString kClearBlockMessage = QStringLiteral("Все данные за день будут стерты!");

// The colour values the colour commands pass: Windows colour integers
// (0x00BBGGRR) and, for red, the colour's name.
constexpr int kBlackValue = 0;
// Traced through ColorFromValue, 32768 is 0x008000, which gives red 0, green 128 and blue 0.
// 16711680 is 0xFF0000, which gives blue 255.
constexpr int kGreenValue = 32768;
constexpr int kBlueValue = 16711680;

// A Windows colour integer or a colour text; invalid when it is neither.
QColor ColorFromValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const qulonglong bgr = value.toULongLong();
        // A value above 0xFFFFFF has bits outside the three colour bytes and gives an invalid
        // colour, which RunFormatting logs and refuses.
        if (bgr > 0xFFFFFF)
            return {};
        return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
    }
    case QMetaType::QColor:
        return value.value<QColor>();
    case QMetaType::QString:
        // Text goes to Qt's colour parser after trimming, so " red " and "#ff0000" both parse.
        return QColor::fromString(value.toString().trimmed());
    default:
        return {};
    }
}

// An HTML font size from an integer or a number text; 0 when it is neither.
int FontSizeFromValue(const QVariant& value)
{
    bool ok = false;
    const int size = value.typeId() == QMetaType::QString ? value.toString().trimmed().toInt(&ok)
                                                          : value.toInt(&ok);
    // toInt reports failure for an invalid QVariant, so an empty value also gives 0.
    if (!ok || !value.isValid())
        return 0;
    // Sizes are clamped to the HTML range 1 to 7: "9" gives 7 and "0" gives 1. A result of 0
    // therefore only ever means a failed parse.
    return std::clamp(size, 1, 7);
}

bool IsBold(const QTextCharFormat& f)
{
    // Only an explicit weight counts. A run that inherits the document's weight is not bold, while
    // DemiBold and anything heavier counts as bold.
    return f.hasProperty(QTextFormat::FontWeight) && f.fontWeight() >= QFont::DemiBold;
}

// What "RemoveFormat" keeps: a link stays a link (in the reader's link
// look) and a picture stays a picture.
void ClearCharFormat(QTextCharFormat& format)
{
    // The fresh format starts empty, so font, colour, size and style are all dropped; only the
    // properties listed below are copied over.
    QTextCharFormat cleared;
    for (const int property :
         {int(QTextFormat::ObjectType), int(QTextFormat::ImageName), int(QTextFormat::ImageWidth),
          int(QTextFormat::ImageHeight), int(QTextFormat::IsAnchor), int(QTextFormat::AnchorHref),
          int(QTextFormat::AnchorName)}) {
        if (format.hasProperty(property))
            cleared.setProperty(property, format.property(property));
    }
    // A named anchor without an href keeps its anchor properties but gets no link colour or
    // underline.
    if (cleared.isAnchor() && !cleared.anchorHref().isEmpty()) {
        cleared.setForeground(QGuiApplication::palette().link());
        cleared.setFontUnderline(true);
    }
    format = cleared;
}

// A run of the selection with one character format.
struct Piece
{
    int from;
    int to;
    QTextCharFormat format;
};

QList<Piece> SelectedPieces(const QTextDocument& document, int start, int end)
{
    QList<Piece> pieces;
    // Starts at the block that holds start and walks while each block begins before end. Each
    // fragment is cut to the selection: a fragment at 10–20 with a selection of 15–30 gives the
    // piece 15–20. Empty blocks have no fragments and give no piece.
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            if (from < to)
                pieces.append({from, to, fragment.charFormat()});
        }
    }
    return pieces;
}

bool IsBlank(const QString& text)
{
    // Every character at or below U+0020 counts as blank, so an empty string is blank too.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0x20; });
}

} // namespace

MenuLift MenuLiftFor(SurfaceHost host)
{
    switch (host) {
    case SurfaceHost::DayEditor:
        return {240, 300};
    case SurfaceHost::BlockEditor:
        return {310, 350};
    case SurfaceHost::NoteFrame:
    case SurfaceHost::TemplateFrame:
        break;
    }
    return {};
}

int LiftedMenuY(int cursorY, int screenBottom, MenuLift lift)
{
    // When the cursor is within lift.nearBottom pixels of the screen bottom, the menu opens
    // lift.pixels higher; otherwise it opens at the cursor.
    return screenBottom - cursorY <= lift.nearBottom ? cursorY - lift.pixels : cursorY;
}

EditingSurface::EditingSurface(SurfaceHost host, QWidget* parent)
    : QTextEdit(parent), m_host(host),
      m_confirm([this](const SurfaceQuestion& q) { return AskWithMessageBox(this, q); })
{
    // The text comes from the store, the server and the clipboard: its
    // document opens no file and no address.
    setDocument(new SafeTextDocument(this));
    // The widget's font becomes the document's default font, so both are set.
    setFont(EditorDefaultFont());
    ApplyEditorDefaults(*document());
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(QString::fromLatin1(kSurfaceBackground)));
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    setAcceptRichText(true);
    BuildMenu();
}

QString EditingSurface::bodyHtml() const
{
    return WriteHtmlFragment(*document());
}

void EditingSurface::setBodyHtml(const QString& html)
{
    ReadHtmlFragment(*document(), html);
    // Moving the caret to the start and clearing the modified flag make a freshly loaded text look
    // unedited.
    setTextCursor(QTextCursor(document()));
    document()->setModified(false);
}

bool EditingSurface::ExecCommand(const QString& name, const QVariant& value)
{
    static const QStringList kCommands{
        QStringLiteral("Bold"),      QStringLiteral("Italic"),   QStringLiteral("StrikeThrough"),
        QStringLiteral("ForeColor"), QStringLiteral("FontSize"), QStringLiteral("RemoveFormat"),
        QStringLiteral("Copy"),      QStringLiteral("Cut"),      QStringLiteral("Paste")};
    // The matching entry supplies the canonical spelling. So "forecolor" from ForeColor and
    // "removeformat" from ClearFormat run as "ForeColor" and "RemoveFormat", and listeners of both
    // signals always receive the canonical spelling.
    const auto known = std::find_if(kCommands.begin(), kCommands.end(), [&](const QString& c) {
        return c.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (known == kCommands.end()) {
        WriteErrLog(QStringLiteral("ExecCommand: unknown editing command ") + name);
        return false;
    }
    const QString& command = *known;
    if (command == QLatin1String("Copy") || command == QLatin1String("Cut") ||
        command == QLatin1String("Paste")) {
        if (command == QLatin1String("Copy"))
            copy();
        else if (command == QLatin1String("Cut"))
            cut();
        else
            paste();
        // Clipboard commands report success whatever copy, cut or paste did, including with
        // nothing selected.
        emit clipboardCommandRun(command);
        return true;
    }
    // A formatting command that fails emits nothing, so listeners only see commands that actually
    // ran.
    if (!RunFormatting(command, value))
        return false;
    emit formatCommandRun(command);
    return true;
}

bool EditingSurface::RunFormatting(const QString& command, const QVariant& value)
{
    if (command == QLatin1String("Bold")) {
        Toggle(
            IsBold, [](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); },
            [](QTextCharFormat& f) { f.clearProperty(QTextFormat::FontWeight); });
    } else if (command == QLatin1String("Italic")) {
        Toggle([](const QTextCharFormat& f) { return f.fontItalic(); },
               [](QTextCharFormat& f) { f.setFontItalic(true); },
               [](QTextCharFormat& f) { f.clearProperty(QTextFormat::FontItalic); });
    } else if (command == QLatin1String("StrikeThrough")) {
        Toggle([](const QTextCharFormat& f) { return f.fontStrikeOut(); },
               [](QTextCharFormat& f) { f.setFontStrikeOut(true); },
               [](QTextCharFormat& f) { f.clearProperty(QTextFormat::FontStrikeOut); });
    } else if (command == QLatin1String("ForeColor")) {
        const QColor color = ColorFromValue(value);
        if (!color.isValid()) {
            WriteErrLog(QStringLiteral("ForeColor: not a colour: ") + value.toString());
            return false;
        }
        EditCharFormat([color](QTextCharFormat& f) { f.setForeground(color); });
    } else if (command == QLatin1String("FontSize")) {
        const int size = FontSizeFromValue(value);
        if (size == 0) {
            WriteErrLog(QStringLiteral("FontSize: not a font size: ") + value.toString());
            return false;
        }
        EditCharFormat([size](QTextCharFormat& f) {
            // <font size=N> is the adjustment N - 3 to the default size.
            f.setProperty(QTextFormat::FontSizeAdjustment, size - 3);
            // Explicit point and pixel sizes are cleared so the adjustment alone decides the size.
            // Size 5 gives +2; size 3 gives 0, the default size.
            f.clearProperty(QTextFormat::FontPointSize);
            f.clearProperty(QTextFormat::FontPixelSize);
        });
    } else { // RemoveFormat
        EditCharFormat(ClearCharFormat);
    }
    return true;
}

void EditingSurface::Toggle(const FormatTest& has, const FormatEdit& on, const FormatEdit& off)
{
    // Turns the format off only when every run already has it. A half-bold selection becomes all
    // bold, and an all-bold selection loses its weight.
    EditCharFormat(SelectionHasAll(has) ? off : on);
}

bool EditingSurface::SelectionHasAll(const FormatTest& has) const
{
    const QTextCursor cursor = textCursor();
    // With only a caret, the test looks at the format that typing would use next.
    if (!cursor.hasSelection())
        return has(currentCharFormat());
    const QList<Piece> pieces =
        SelectedPieces(*document(), cursor.selectionStart(), cursor.selectionEnd());
    // A selection of empty lines only has nothing yet: the command turns it on.
    return !pieces.isEmpty() && std::all_of(pieces.begin(), pieces.end(),
                                            [&](const Piece& piece) { return has(piece.format); });
}

void EditingSurface::EditCharFormat(const FormatEdit& edit)
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        // With a caret the format is what typing gives next.
        QTextCharFormat format = currentCharFormat();
        edit(format);
        setCurrentCharFormat(format);
        return;
    }
    // Each run is set as a whole, so that a property can also be taken away.
    const QList<Piece> pieces =
        SelectedPieces(*document(), cursor.selectionStart(), cursor.selectionEnd());
    // One edit block makes the whole command a single undo step. Piece positions stay valid
    // throughout, because formatting never changes the text's length.
    cursor.beginEditBlock();
    for (const Piece& piece : pieces) {
        QTextCursor run(document());
        run.setPosition(piece.from);
        run.setPosition(piece.to, QTextCursor::KeepAnchor);
        QTextCharFormat format = piece.format;
        edit(format);
        // setCharFormat replaces the run's format instead of merging into it, which is how the off
        // edits and RemoveFormat take properties away.
        run.setCharFormat(format);
    }
    cursor.endEditBlock();
}

void EditingSurface::Bold()
{
    ExecCommand(QStringLiteral("Bold"));
}

void EditingSurface::Italic()
{
    ExecCommand(QStringLiteral("Italic"));
}

void EditingSurface::StrikeThrough()
{
    ExecCommand(QStringLiteral("StrikeThrough"));
}

void EditingSurface::ForeColor(const QVariant& value)
{
    ExecCommand(QStringLiteral("forecolor"), value);
}

void EditingSurface::FontSize(int size)
{
    ExecCommand(QStringLiteral("FontSize"), size);
}

void EditingSurface::ClearFormat()
{
    // With no hook, or with a declined question, the text keeps its formatting.
    if (Ask({SurfaceQuestion::Kind::MessageBox, QString(), kClearFormatQuestion}))
        ExecCommand(QStringLiteral("removeformat"));
}

void EditingSurface::Copy()
{
    ExecCommand(QStringLiteral("Copy"));
}

void EditingSurface::Cut()
{
    ExecCommand(QStringLiteral("Cut"));
}

void EditingSurface::Paste()
{
    ExecCommand(QStringLiteral("Paste"));
}

bool EditingSurface::ConfirmTemplateInsert()
{
    // The test runs on the written HTML. The editor counts as blank only when the fragment writer
    // produces nothing but whitespace and control characters.
    if (IsBlank(bodyHtml()))
        return true;
    return Ask({SurfaceQuestion::Kind::ConfirmDialog, kTemplateTitle, kTemplateMessage});
}

bool EditingSurface::InsertTemplate(const QString& templateHtml)
{
    if (!ConfirmTemplateInsert())
        return false;
    setBodyHtml(templateHtml);
    // setBodyHtml has just cleared the modified flag, so listeners learn of the replacement
    // through this signal.
    emit contentReplaced();
    return true;
}

bool EditingSurface::ClearText()
{
    // Only the day editor uses the day texts; the note, template and block hosts share the block
    // texts.
    const bool day = m_host == SurfaceHost::DayEditor;
    if (!Ask({SurfaceQuestion::Kind::ConfirmDialog, day ? kClearDayTitle : kClearBlockTitle,
              day ? kClearDayMessage : kClearBlockMessage}))
        return false;
    setBodyHtml(QString());
    emit contentReplaced();
    return true;
}

void EditingSurface::InsertTemplateFromSource()
{
    if (!m_templateSource) {
        WriteErrLog(QStringLiteral("InsertTemplate: the block editor has no template source"));
        return;
    }
    try {
        // The source is called on each insert, so it yields the template as it is now. An
        // exception from the source or from the insert is logged, and the editor keeps its text.
        InsertTemplate(m_templateSource());
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("InsertTemplate: ") + errorText(e));
    }
}

bool EditingSurface::Ask(const SurfaceQuestion& question)
{
    // An empty hook declines every question, so each action guarded by Ask then does nothing.
    return m_confirm && m_confirm(question);
}

QPoint EditingSurface::menuPosition(const QPoint& globalPos) const
{
    // Uses the screen under the click and falls back to the widget's own screen when the point
    // lies on none. The bottom is that screen's y plus its height.
    const QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = this->screen();
    const QRect area = screen->geometry();
    return {globalPos.x(),
            LiftedMenuY(globalPos.y(), area.y() + area.height(), MenuLiftFor(m_host))};
}

void EditingSurface::contextMenuEvent(QContextMenuEvent* event)
{
    UpdateMenuStates();
    // popup does not block. Accepting the event keeps QTextEdit's own menu from opening.
    m_menu->popup(menuPosition(event->globalPos()));
    event->accept();
}

void EditingSurface::BuildMenu()
{
    m_menu = new QMenu(this);
    switch (m_host) {
    case SurfaceHost::DayEditor:
        m_menu->setObjectName(QStringLiteral("mOutPopup"));
        break;
    case SurfaceHost::NoteFrame:
    case SurfaceHost::TemplateFrame:
        m_menu->setObjectName(QStringLiteral("memoPopup"));
        break;
    case SurfaceHost::BlockEditor:
        m_menu->setObjectName(QStringLiteral("PopupMenu"));
        break;
    }
    // Only the day and block editors get cut, paste and font sizes; the block editor also gets
    // template and clear at the top. Note and template frames keep the formatting items and Clear
    // Format only, and their m_cutAction and m_pasteAction stay null.
    const bool full = m_host == SurfaceHost::DayEditor || m_host == SurfaceHost::BlockEditor;
    auto add = [this](QMenu* menu, const QString& caption, auto run) {
        QAction* action = menu->addAction(caption);
        connect(action, &QAction::triggered, this, run);
        return action;
    };

    if (m_host == SurfaceHost::BlockEditor) {
        add(m_menu, QStringLiteral("Вставить шаблон"), [this] { InsertTemplateFromSource(); });
        add(m_menu, QStringLiteral("Очистить"), [this] { ClearText(); });
        m_menu->addSeparator();
    }
    add(m_menu, QStringLiteral("Жирный"), [this] { Bold(); });
    add(m_menu, QStringLiteral("Курсив"), [this] { Italic(); });
    add(m_menu, QStringLiteral("Зачеркнутый"), [this] { StrikeThrough(); });
    m_menu->addSeparator();
    add(m_menu, QStringLiteral("Черный"), [this] { ForeColor(kBlackValue); });
    add(m_menu, QStringLiteral("Красный"), [this] { ForeColor(QStringLiteral("red")); });
    add(m_menu, QStringLiteral("Зеленый"), [this] { ForeColor(kGreenValue); });
    add(m_menu, QStringLiteral("Синий"), [this] { ForeColor(kBlueValue); });
    m_menu->addSeparator();
    if (full) {
        m_cutAction = add(m_menu, QStringLiteral("Вырезать"), [this] { Cut(); });
        m_pasteAction = add(m_menu, QStringLiteral("Вставить"), [this] { Paste(); });
        m_menu->addSeparator();
        QMenu* sizes = m_menu->addMenu(QStringLiteral("Размер шрифта"));
        for (int tag = 1; tag <= 7; ++tag) {
            QAction* item = sizes->addAction(QStringLiteral("Размер %1").arg(tag));
            item->setData(tag); // the size comes from the item's tag
            connect(item, &QAction::triggered, this,
                    [this, item] { FontSize(item->data().toInt()); });
        }
        m_menu->addSeparator();
    }
    add(m_menu, QStringLiteral("Clear Format"), [this] { ClearFormat(); });
    // The states are refreshed on aboutToShow as well, so they are current however the menu is
    // opened.
    connect(m_menu, &QMenu::aboutToShow, this, &EditingSurface::UpdateMenuStates);
}

// Cut needs a selection and paste something to paste; the other items
// always apply (a formatting command on a caret sets what is typed next).
void EditingSurface::UpdateMenuStates()
{
    if (m_cutAction)
        m_cutAction->setEnabled(!isReadOnly() && textCursor().hasSelection());
    if (m_pasteAction)
        m_pasteAction->setEnabled(canPaste());
}

QVariant EditingSurface::loadResource(int type, const QUrl& name)
{
    return LoadInlineResource(type, name);
}

QMimeData* EditingSurface::createMimeDataFromSelection() const
{
    const QTextDocumentFragment selection = textCursor().selection();
    // The selection is copied into a fresh document with the editor defaults, so its HTML is
    // written the way a stored text is. Plain text goes alongside for programs that take no HTML.
    SafeTextDocument copied;
    ApplyEditorDefaults(copied);
    QTextCursor(&copied).insertFragment(selection);
    auto* mime = new QMimeData;
    mime->setHtml(WriteHtmlFragment(copied));
    mime->setText(selection.toPlainText());
    return mime;
}

// Pasted HTML is cleaned first: what the user sees after a paste is what is
// stored (the clean subset), not markup that the next load would drop.
void EditingSurface::insertFromMimeData(const QMimeData* source)
{
    // Null data or a read-only editor makes the paste do nothing.
    if (!source || isReadOnly())
        return;
    if (acceptRichText() && source->hasHtml()) {
        const QString clean = NormalizeHtmlFragment(source->html());
        QTextCursor cursor = textCursor();
        cursor.insertHtml(clean);
        setTextCursor(cursor);
        ensureCursorVisible();
        return;
    }
    // Non-HTML data, and HTML while rich text is off, take QTextEdit's default path.
    QTextEdit::insertFromMimeData(source);
}

} // namespace dw
