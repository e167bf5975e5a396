/*
 * Drives EditingSurface in each SurfaceHost mode the way a user or its hosts do: keys, menu
 * actions found by caption, the ExecCommand API and the system clipboard. Every check reads the
 * stored form back through bodyHtml. Host notifications are caught with QSignalSpy on
 * formatCommandRun, clipboardCommandRun and contentReplaced. Questions go to an Answers hook,
 * which records each one and returns a preset reply. init clears the clipboard before every test
 * so that paste and menu-state checks start from nothing. Tests that expect an error-log line
 * create a TempDataFolder before the failing call and read ErrLog.txt back from it.
 */
#include "TempDataFolder.h"
#include "WidgetLookup.h"
#include "editors/EditingSurface.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTextCursor>
#include <QtTest>

using namespace dw;
using dw::test::Child;

// Lets SurfaceHost serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(dw::SurfaceHost)

// The editing surface as a user drives it: typing, the formatting commands
// from its menu and its command API, the questions, the clipboard and the
// context menu.
class TestEditingSurface : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function.
    void init();
    void typing();
    void formattingOnSelection_data();
    void formattingOnSelection();
    void formattingTogglesOff_data();
    void formattingTogglesOff();
    void formattingOnCaret_data();
    void formattingOnCaret();
    void clearFormat();
    void clearFormatKeepsLinks();
    void badCommandsChangeNothing_data();
    void badCommandsChangeNothing();
    void insertTemplate_data();
    void insertTemplate();
    void clearText_data();
    void clearText();
    void loadClearsUndo();
    void cutAndPaste();
    void copyAndPasteKeys();
    void pasteForeignHtml();
    void menuItems_data();
    void menuItems();
    void menuStates();
    void rightClickOpensMenu();
    void blockMenuReplacingItems();
    void menuLift_data();
    void menuLift();
};

namespace {

// Answers the surface's questions and remembers them.
struct Answers
{
    // Every question, in the order asked, so tests can count them and check their kind, title and
    // message.
    QList<SurfaceQuestion> asked;
    // One reply for all questions; tests change it between steps.
    bool answer = false;
    // The hook reads answer at call time, so a later change to answer affects only later
    // questions.
    ConfirmHook hook()
    {
        return [this](const SurfaceQuestion& question) {
            asked << question;
            return answer;
        };
    }
};

// Types text key by key; QTest::keyClicks takes Latin-1 only.
void Type(QWidget* widget, const QString& text)
{
    // Each character is sent as its own key event with Key_unknown and the character as text, so
    // Cyrillic arrives as typed text.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void Select(EditingSurface& surface, const QString& word)
{
    // find returns the first match from the document start as a cursor selecting the word, or a
    // null cursor, which fails with the word as the message.
    const QTextCursor found = surface.document()->find(word);
    QVERIFY2(!found.isNull(), qPrintable(word));
    surface.setTextCursor(found);
}

void CaretToEnd(EditingSurface& surface)
{
    // Leaves a bare caret after the last character, with no selection.
    QTextCursor cursor = surface.textCursor();
    cursor.movePosition(QTextCursor::End);
    surface.setTextCursor(cursor);
}

// Depth-first in menu order: a submenu is searched where its item stands, and the first caption
// match wins. Returns nullptr when nothing matches.
QAction* FindAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction* inner = FindAction(action->menu(), text))
                return inner;
    }
    return nullptr;
}

// The items of a menu, a separator as "-" and a submenu as "caption: items".
QStringList Items(QMenu* menu)
{
    // For example, a menu holding "A", a separator and submenu "S" with "x" and "y" gives ["A",
    // "-", "S: x|y"].
    QStringList items;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            items << QStringLiteral("-");
        else if (action->menu())
            items << action->text() + QStringLiteral(": ") +
                         Items(action->menu()).join(QLatin1Char('|'));
        else
            items << action->text();
    }
    return items;
}

QMimeData* HtmlMime(const QString& html, const QString& text)
{
    // The clipboard takes ownership once this is passed to setMimeData.
    auto* mime = new QMimeData;
    mime->setHtml(html);
    mime->setText(text);
    return mime;
}

// Most tests select "два" in this sample, and many expect exactly this text back unchanged.
const QString kSample = QStringLiteral("<p>один два три</p>");

} // namespace

void TestEditingSurface::init()
{
    QGuiApplication::clipboard()->clear();
}

void TestEditingSurface::typing()
{
    // A new surface stores an empty string, not an empty paragraph.
    EditingSurface surface(SurfaceHost::DayEditor);
    QCOMPARE(surface.bodyHtml(), QString());
    // The typed <, > and & come back escaped, and the space typed before Return does not appear in
    // the stored text.
    QTest::keyClicks(&surface, QStringLiteral("Hello <world> & "));
    // Return starts a new paragraph, while Shift+Return adds a <br> inside the current one.
    QTest::keyClick(&surface, Qt::Key_Return);
    Type(&surface, QStringLiteral("вторая"));
    QTest::keyClick(&surface, Qt::Key_Return, Qt::ShiftModifier);
    Type(&surface, QStringLiteral("строка"));
    QCOMPARE(surface.bodyHtml(),
             QStringLiteral("<p>Hello &lt;world&gt; &amp;</p><p>вторая<br>строка</p>"));

    // Everything typed and then deleted leaves an empty text.
    QTest::keyClick(&surface, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&surface, Qt::Key_Delete);
    QCOMPARE(surface.bodyHtml(), QString());
}

void TestEditingSurface::formattingOnSelection_data()
{
    // caption is the menu item text, command is the name given to ExecCommand and expected in
    // formatCommandRun, and value is its argument.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bold") << QStringLiteral("Жирный") << QStringLiteral("Bold") << QVariant()
                          << QStringLiteral("<p>один <b>два</b> три</p>");
    QTest::newRow("italic") << QStringLiteral("Курсив") << QStringLiteral("Italic") << QVariant()
                            << QStringLiteral("<p>один <i>два</i> три</p>");
    QTest::newRow("strike-out") << QStringLiteral("Зачеркнутый") << QStringLiteral("StrikeThrough")
                                << QVariant() << QStringLiteral("<p>один <s>два</s> три</p>");
    // Integer colours are read with red in the low byte: 32768 (0x008000) gives #008000, while
    // 16711680 (0xFF0000) gives #0000ff.
    QTest::newRow("black") << QStringLiteral("Черный") << QStringLiteral("ForeColor") << QVariant(0)
                           << QStringLiteral("<p>один <font color=\"#000000\">два</font> три</p>");
    QTest::newRow("red") << QStringLiteral("Красный") << QStringLiteral("ForeColor")
                         << QVariant(QStringLiteral("red"))
                         << QStringLiteral("<p>один <font color=\"#ff0000\">два</font> три</p>");
    QTest::newRow("green") << QStringLiteral("Зеленый") << QStringLiteral("ForeColor")
                           << QVariant(32768)
                           << QStringLiteral("<p>один <font color=\"#008000\">два</font> три</p>");
    QTest::newRow("blue") << QStringLiteral("Синий") << QStringLiteral("ForeColor")
                          << QVariant(16711680)
                          << QStringLiteral("<p>один <font color=\"#0000ff\">два</font> три</p>");
    QTest::newRow("size 1") << QStringLiteral("Размер 1") << QStringLiteral("FontSize")
                            << QVariant(1)
                            << QStringLiteral("<p>один <font size=\"1\">два</font> три</p>");
    QTest::newRow("size 2") << QStringLiteral("Размер 2") << QStringLiteral("FontSize")
                            << QVariant(2)
                            << QStringLiteral("<p>один <font size=\"2\">два</font> три</p>");
    // Size 3 adds no font tag, so the stored text equals the sample.
    QTest::newRow("size 3 is the normal size")
        << QStringLiteral("Размер 3") << QStringLiteral("FontSize") << QVariant(3) << kSample;
    QTest::newRow("size 6") << QStringLiteral("Размер 6") << QStringLiteral("FontSize")
                            << QVariant(6)
                            << QStringLiteral("<p>один <font size=\"6\">два</font> три</p>");
    QTest::newRow("size 7") << QStringLiteral("Размер 7") << QStringLiteral("FontSize")
                            << QVariant(7)
                            << QStringLiteral("<p>один <font size=\"7\">два</font> три</p>");
}

// Each command from the host's menu, and the same through the command API,
// formats the selected word only and tells the host.
void TestEditingSurface::formattingOnSelection()
{
    QFETCH(QString, caption);
    QFETCH(QString, command);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);

    // Each pass uses a fresh surface, first through the day editor's menu, then through the API.
    for (const bool viaMenu : {true, false}) {
        EditingSurface surface(SurfaceHost::DayEditor);
        QSignalSpy ran(&surface, &EditingSurface::formatCommandRun);
        surface.setBodyHtml(kSample);
        Select(surface, QStringLiteral("два"));
        if (viaMenu) {
            QAction* item = FindAction(Child<QMenu>(surface, "mOutPopup"), caption);
            QVERIFY2(item, qPrintable(caption));
            item->trigger();
        } else {
            // The browser's command names are compared without letter case.
            QVERIFY(surface.ExecCommand(command.toLower(), value));
        }
        QCOMPARE(surface.bodyHtml(), expected);
        // Exactly one notification, carrying the command in its data-table spelling even when the
        // API was given it in lower case.
        QCOMPARE(ran.size(), 1);
        QCOMPARE(ran.at(0).at(0).toString(), command);
        // The word stays selected after the command.
        QVERIFY(surface.textCursor().hasSelection());
        // Once more as a stored text: the formatting stays.
        surface.setBodyHtml(surface.bodyHtml());
        QCOMPARE(surface.bodyHtml(), expected);
    }
}

void TestEditingSurface::formattingTogglesOff_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    // Rows spell the command names in different letter cases.
    QTest::newRow("bold off") << QStringLiteral("<p>один <b>два</b> три</p>")
                              << QStringLiteral("два") << QStringLiteral("Bold") << kSample;
    QTest::newRow("italic off") << QStringLiteral("<p>один <i>два</i> три</p>")
                                << QStringLiteral("два") << QStringLiteral("italic") << kSample;
    QTest::newRow("strike off") << QStringLiteral("<p>один <s>два</s> три</p>")
                                << QStringLiteral("два") << QStringLiteral("STRIKETHROUGH")
                                << kSample;
    // A selection that is only partly bold becomes bold as a whole, in one <b>.
    QTest::newRow("part bold: all bold")
        << QStringLiteral("<p>один <b>два</b> три</p>") << QStringLiteral("один два")
        << QStringLiteral("Bold") << QStringLiteral("<p><b>один два</b> три</p>");
    QTest::newRow("bold off keeps colour")
        << QStringLiteral("<p><font color=\"#ff0000\"><b>два</b></font></p>")
        << QStringLiteral("два") << QStringLiteral("Bold")
        << QStringLiteral("<p><font color=\"#ff0000\">два</font></p>");
    // FontSize does not toggle: the new size 2 replaces size 7.
    QTest::newRow("size over another size")
        << QStringLiteral("<p><font size=\"7\">два</font></p>") << QStringLiteral("два")
        << QStringLiteral("FontSize") << QStringLiteral("<p><font size=\"2\">два</font></p>");
}

// Like the browser's commands: off when all of the selection has it, on otherwise.
void TestEditingSurface::formattingTogglesOff()
{
    QFETCH(QString, html);
    QFETCH(QString, selected);
    QFETCH(QString, command);
    QFETCH(QString, expected);

    EditingSurface surface(SurfaceHost::NoteFrame);
    surface.setBodyHtml(html);
    Select(surface, selected);
    // Only FontSize is given a value (2); the toggles get none.
    QVERIFY(surface.ExecCommand(command,
                                command == QLatin1String("FontSize") ? QVariant(2) : QVariant()));
    QCOMPARE(surface.bodyHtml(), expected);
}

void TestEditingSurface::formattingOnCaret_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bold") << QStringLiteral("Bold") << QVariant()
                          << QStringLiteral("<p>один<b>X</b></p>");
    QTest::newRow("italic") << QStringLiteral("Italic") << QVariant()
                            << QStringLiteral("<p>один<i>X</i></p>");
    QTest::newRow("strike-out") << QStringLiteral("StrikeThrough") << QVariant()
                                << QStringLiteral("<p>один<s>X</s></p>");
    QTest::newRow("green") << QStringLiteral("ForeColor") << QVariant(32768)
                           << QStringLiteral("<p>один<font color=\"#008000\">X</font></p>");
    QTest::newRow("size 7") << QStringLiteral("FontSize") << QVariant(7)
                            << QStringLiteral("<p>один<font size=\"7\">X</font></p>");
    // Out-of-range sizes are clamped (9 becomes 7, 0 becomes 1), and the text "5" is read as a
    // number.
    QTest::newRow("size above 7 is 7") << QStringLiteral("FontSize") << QVariant(9)
                                       << QStringLiteral("<p>один<font size=\"7\">X</font></p>");
    QTest::newRow("size below 1 is 1") << QStringLiteral("FontSize") << QVariant(0)
                                       << QStringLiteral("<p>один<font size=\"1\">X</font></p>");
    QTest::newRow("size as text") << QStringLiteral("FontSize") << QVariant(QStringLiteral("5"))
                                  << QStringLiteral("<p>один<font size=\"5\">X</font></p>");
    QTest::newRow("colour as #rrggbb text")
        << QStringLiteral("ForeColor") << QVariant(QStringLiteral("#123456"))
        << QStringLiteral("<p>один<font color=\"#123456\">X</font></p>");
}

// With only a caret nothing visible changes, the host still hears of the
// command (the day editor saves at its next tick), and what is typed next
// carries the format.
void TestEditingSurface::formattingOnCaret()
{
    QFETCH(QString, command);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);

    EditingSurface surface(SurfaceHost::DayEditor);
    QSignalSpy ran(&surface, &EditingSurface::formatCommandRun);
    surface.setBodyHtml(QStringLiteral("<p>один</p>"));
    CaretToEnd(surface);
    QVERIFY(surface.ExecCommand(command, value));
    // With no selection the stored text is unchanged right after the command.
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p>один</p>"));
    QCOMPARE(ran.size(), 1);
    QCOMPARE(ran.at(0).at(0).toString(), command);
    // The typed X picks up the pending format at the caret.
    QTest::keyClicks(&surface, QStringLiteral("X"));
    QCOMPARE(surface.bodyHtml(), expected);
}

void TestEditingSurface::clearFormat()
{
    // A single word carrying colour, size, bold, italic and strike-out.
    const QString formatted = QStringLiteral(
        "<p>один <font color=\"#ff0000\" size=\"7\"><b><i><s>два</s></i></b></font> три</p>");
    EditingSurface surface(SurfaceHost::DayEditor);
    Answers answers;
    surface.setConfirmHook(answers.hook());
    QSignalSpy ran(&surface, &EditingSurface::formatCommandRun);
    surface.setBodyHtml(formatted);
    Select(surface, QStringLiteral("два"));

    // Cancel: nothing changes and the day is not marked changed.
    surface.ClearFormat();
    QCOMPARE(answers.asked.size(), 1);
    QCOMPARE(answers.asked.at(0).kind, SurfaceQuestion::Kind::MessageBox);
    QCOMPARE(answers.asked.at(0).message,
             QStringLiteral("Очистить форматирование выделенного текста?"));
    QCOMPARE(surface.bodyHtml(), formatted);
    // A refused clear does not notify the host.
    QCOMPARE(ran.size(), 0);

    // OK: the selection is plain text again, the rest keeps its format.
    answers.answer = true;
    // The menu item asks the same question before it clears anything.
    QAction* item = FindAction(Child<QMenu>(surface, "mOutPopup"), QStringLiteral("Clear Format"));
    QVERIFY(item);
    item->trigger();
    QCOMPARE(answers.asked.size(), 2);
    QCOMPARE(surface.bodyHtml(), kSample);
    QCOMPARE(ran.size(), 1);
    // The host is told the command name RemoveFormat.
    QCOMPARE(ran.at(0).at(0).toString(), QStringLiteral("RemoveFormat"));

    // The command itself asks nothing.
    surface.setBodyHtml(formatted);
    Select(surface, QStringLiteral("два"));
    // ExecCommand runs without asking, so the question count stays at 2.
    QVERIFY(surface.ExecCommand(QStringLiteral("RemoveFormat")));
    QCOMPARE(answers.asked.size(), 2);
    QCOMPARE(surface.bodyHtml(), kSample);
}

void TestEditingSurface::clearFormatKeepsLinks()
{
    // The whole block is selected and the command is given in lower case; colour and bold go while
    // the link and the image with its size stay.
    EditingSurface surface(SurfaceHost::BlockEditor);
    surface.setBodyHtml(QStringLiteral(
        "<p><a href=\"http://example.org\"><font color=\"#ff0000\"><b>ссылка</b></font></a> "
        "<img src=\"pic.png\" width=\"10\" height=\"20\"></p>"));
    surface.selectAll();
    QVERIFY(surface.ExecCommand(QStringLiteral("removeformat")));
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p><a href=\"http://example.org\">ссылка</a> "
                                                "<img src=\"pic.png\" width=\"10\" "
                                                "height=\"20\"></p>"));
}

void TestEditingSurface::badCommandsChangeNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("logged");

    // Underline is not among the commands the surface runs.
    QTest::newRow("unknown command") << QStringLiteral("Underline") << QVariant()
                                     << QStringLiteral("unknown editing command Underline");
    QTest::newRow("colour text") << QStringLiteral("ForeColor")
                                 << QVariant(QStringLiteral("не цвет"))
                                 << QStringLiteral("ForeColor: not a colour: не цвет");
    // 0x1000000 (16777216) is one above the largest 24-bit colour, 0xFFFFFF.
    QTest::newRow("colour out of range") << QStringLiteral("ForeColor") << QVariant(0x1000000)
                                         << QStringLiteral("ForeColor: not a colour: 16777216");
    QTest::newRow("no colour") << QStringLiteral("ForeColor") << QVariant()
                               << QStringLiteral("ForeColor: not a colour");
    QTest::newRow("size text") << QStringLiteral("FontSize") << QVariant(QStringLiteral("big"))
                               << QStringLiteral("FontSize: not a font size: big");
    QTest::newRow("no size") << QStringLiteral("FontSize") << QVariant()
                             << QStringLiteral("FontSize: not a font size");
}

// A command the surface cannot run changes nothing, tells no host and leaves
// a line in the error log.
void TestEditingSurface::badCommandsChangeNothing()
{
    QFETCH(QString, command);
    QFETCH(QVariant, value);
    QFETCH(QString, logged);

    // Created before the failing command so that ErrLog.txt is read back from this folder.
    test::TempDataFolder data;
    EditingSurface surface(SurfaceHost::DayEditor);
    QSignalSpy ran(&surface, &EditingSurface::formatCommandRun);
    surface.setBodyHtml(kSample);
    Select(surface, QStringLiteral("два"));
    // ExecCommand returns false for every row.
    QVERIFY(!surface.ExecCommand(command, value));
    QCOMPARE(surface.bodyHtml(), kSample);
    QCOMPARE(ran.size(), 0);
    const QString log = QString::fromUtf8(data.read(QStringLiteral("ErrLog.txt")));
    QVERIFY2(log.contains(logged), qPrintable(log));
}

void TestEditingSurface::insertTemplate_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("after");

    // The template is passed with upper-case P and STRONG tags and is stored as <p> and <b>.
    const QString tmpl = QStringLiteral("<p><b>План</b></p><p>1.&nbsp;</p>");
    QTest::newRow("empty: no question") << QString() << false << false << tmpl;
    // Whitespace-only text counts as empty, so no question is asked.
    QTest::newRow("blank: no question") << QStringLiteral(" \r\n\t") << false << false << tmpl;
    QTest::newRow("text, OK") << kSample << true << true << tmpl;
    QTest::newRow("text, Cancel") << kSample << true << false << kSample;
    // A paragraph holding only &nbsp; counts as text: the question is asked, and a refusal keeps
    // it.
    QTest::newRow("shows nothing but holds markup")
        << QStringLiteral("<p>&nbsp;</p>") << true << false << QStringLiteral("<p>&nbsp;</p>");
}

void TestEditingSurface::insertTemplate()
{
    QFETCH(QString, before);
    QFETCH(bool, asks);
    QFETCH(bool, answer);
    QFETCH(QString, after);

    EditingSurface surface(SurfaceHost::DayEditor);
    Answers answers;
    answers.answer = answer;
    surface.setConfirmHook(answers.hook());
    QSignalSpy replaced(&surface, &EditingSurface::contentReplaced);
    surface.setBodyHtml(before);

    const bool inserted =
        surface.InsertTemplate(QStringLiteral("<P><STRONG>План</STRONG></P><P>1.&nbsp;</P>"));
    QCOMPARE(surface.bodyHtml(), after);
    // The insert happens when no question is needed or the question is accepted.
    QCOMPARE(inserted, !asks || answer);
    // contentReplaced fires once for each insert and never for a refusal.
    QCOMPARE(replaced.size(), inserted ? 1 : 0);
    QCOMPARE(answers.asked.size(), asks ? 1 : 0);
    if (asks) {
        QCOMPARE(answers.asked.at(0).kind, SurfaceQuestion::Kind::ConfirmDialog);
        QCOMPARE(answers.asked.at(0).title, QStringLiteral("Удалить данные за день?"));
        QCOMPARE(answers.asked.at(0).message,
                 QStringLiteral("Вставка шаблона возможна только в пустое поле, введенные ранее "
                                "данные будут очищены!"));
    }
}

void TestEditingSurface::clearText_data()
{
    QTest::addColumn<SurfaceHost>("host");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    const QString dayTitle = QStringLiteral("Удалить данные?");
    const QString dayMessage = QStringLiteral("Все заметки для выбранной даты будут уничтожены");
    const QString blockTitle = QStringLiteral("Удалить данные за день?");
    const QString blockMessage = QStringLiteral("Все данные за день будут стерты!");
    QTest::newRow("day, OK") << SurfaceHost::DayEditor << kSample << true << dayTitle << dayMessage;
    QTest::newRow("day, Cancel") << SurfaceHost::DayEditor << kSample << false << dayTitle
                                 << dayMessage;
    // Clearing asks even when the text is already empty.
    QTest::newRow("day already empty still asks")
        << SurfaceHost::DayEditor << QString() << false << dayTitle << dayMessage;
    QTest::newRow("block, OK") << SurfaceHost::BlockEditor << kSample << true << blockTitle
                               << blockMessage;
    QTest::newRow("block, Cancel")
        << SurfaceHost::BlockEditor << kSample << false << blockTitle << blockMessage;
}

void TestEditingSurface::clearText()
{
    QFETCH(SurfaceHost, host);
    QFETCH(QString, before);
    QFETCH(bool, answer);
    QFETCH(QString, title);
    QFETCH(QString, message);

    EditingSurface surface(host);
    Answers answers;
    answers.answer = answer;
    surface.setConfirmHook(answers.hook());
    QSignalSpy replaced(&surface, &EditingSurface::contentReplaced);
    surface.setBodyHtml(before);

    QCOMPARE(surface.ClearText(), answer);
    QCOMPARE(answers.asked.size(), 1);
    QCOMPARE(answers.asked.at(0).kind, SurfaceQuestion::Kind::ConfirmDialog);
    QCOMPARE(answers.asked.at(0).title, title);
    QCOMPARE(answers.asked.at(0).message, message);
    // An accepted clear leaves the empty string; a refused one leaves the text as loaded.
    QCOMPARE(surface.bodyHtml(), answer ? QString() : before);
    QCOMPARE(replaced.size(), answer ? 1 : 0);
}

// A load is no edit: it cannot be undone back to the previous day's text.
void TestEditingSurface::loadClearsUndo()
{
    EditingSurface surface(SurfaceHost::DayEditor);
    surface.setBodyHtml(QStringLiteral("<p>вчера</p>"));
    CaretToEnd(surface);
    QTest::keyClicks(&surface, QStringLiteral("!"));
    // The typed "!" can be undone before the load.
    QVERIFY(surface.document()->isUndoAvailable());
    surface.setBodyHtml(QStringLiteral("<p>сегодня</p>"));
    // After the load there is no undo step and the document is not marked modified, so undo leaves
    // the new text in place.
    QVERIFY(!surface.document()->isUndoAvailable());
    QVERIFY(!surface.document()->isModified());
    surface.undo();
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p>сегодня</p>"));
}

void TestEditingSurface::cutAndPaste()
{
    EditingSurface surface(SurfaceHost::DayEditor);
    QSignalSpy clipboardRuns(&surface, &EditingSurface::clipboardCommandRun);
    QSignalSpy formatRuns(&surface, &EditingSurface::formatCommandRun);
    surface.setBodyHtml(QStringLiteral("<p>один <b>два</b> три</p>"));
    Select(surface, QStringLiteral("два"));

    surface.Cut();
    // The two spaces that stood around the cut word are stored as a space followed by &nbsp;.
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p>один &nbsp;три</p>"));
    // The clipboard holds the clean fragment and the plain text.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    // The clipboard holds the cut word's formatting in its own paragraph, alongside plain text.
    QCOMPARE(mime->html(), QStringLiteral("<p><b>два</b></p>"));
    QCOMPARE(mime->text(), QStringLiteral("два"));

    CaretToEnd(surface);
    surface.Paste();
    // The paste lands at the end, directly after "три", and keeps its bold.
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p>один &nbsp;три<b>два</b></p>"));

    Select(surface, QStringLiteral("один"));
    surface.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("один"));
    // Copy leaves the text unchanged.
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p>один &nbsp;три<b>два</b></p>"));

    // One signal per command, in call order, named Cut, Paste and Copy.
    QCOMPARE(clipboardRuns.size(), 3);
    QCOMPARE(clipboardRuns.at(0).at(0).toString(), QStringLiteral("Cut"));
    QCOMPARE(clipboardRuns.at(1).at(0).toString(), QStringLiteral("Paste"));
    QCOMPARE(clipboardRuns.at(2).at(0).toString(), QStringLiteral("Copy"));
    // Clipboard commands leave the change to the change detection.
    QCOMPARE(formatRuns.size(), 0);
}

// The editor's own keys go through the same clean clipboard.
void TestEditingSurface::copyAndPasteKeys()
{
    EditingSurface surface(SurfaceHost::NoteFrame);
    surface.setBodyHtml(QStringLiteral("<p><font color=\"#ff0000\">красный</font> текст</p>"));
    Select(surface, QStringLiteral("красный"));
    // Ctrl+C from the note frame puts the same fragment form on the clipboard as Copy does.
    QTest::keyClick(&surface, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->html(),
             QStringLiteral("<p><font color=\"#ff0000\">красный</font></p>"));
    CaretToEnd(surface);
    QTest::keyClick(&surface, Qt::Key_Return);
    // Ctrl+V into a new empty paragraph brings back the red word.
    QTest::keyClick(&surface, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p><font color=\"#ff0000\">красный</font> "
                                                "текст</p><p><font "
                                                "color=\"#ff0000\">красный</font></p>"));
}

// HTML from elsewhere is pasted in its clean form: what the user sees after
// the paste is what is stored.
void TestEditingSurface::pasteForeignHtml()
{
    EditingSurface surface(SurfaceHost::DayEditor);
    // Foreign HTML with upper-case tags, STRIKE, unquoted attributes, a paragraph background and
    // fragment markers.
    QGuiApplication::clipboard()->setMimeData(
        HtmlMime(QStringLiteral("<html><body><!--StartFragment--><P style=\"BACKGROUND-COLOR: "
                                "#f0f0f0\"><STRIKE>старое</STRIKE> <FONT color=red "
                                "size=7>новое</FONT></P><!--EndFragment--></body></html>"),
                 QStringLiteral("старое новое")));
    surface.Paste();
    const QString clean =
        QStringLiteral("<p><s>старое</s> <font color=\"#ff0000\" size=\"7\">новое</font></p>");
    // The background and the markers are dropped, STRIKE becomes s, and red becomes #ff0000.
    QCOMPARE(surface.bodyHtml(), clean);
    // The document holds the same as the stored text would after a load.
    EditingSurface reloaded(SurfaceHost::DayEditor);
    reloaded.setBodyHtml(clean);
    // The pasted document and a document loaded from the stored text have the same plain text.
    QCOMPARE(surface.toPlainText(), reloaded.toPlainText());

    // Plain text is pasted as text.
    QGuiApplication::clipboard()->setText(QStringLiteral(" <b>как есть</b>"));
    CaretToEnd(surface);
    surface.Paste();
    // The pasted text, with its leading space, joins the red size-7 run at the caret.
    QCOMPARE(
        surface.bodyHtml(),
        QStringLiteral("<p><s>старое</s> <font color=\"#ff0000\" size=\"7\">новое &lt;b&gt;как "
                       "есть&lt;/b&gt;</font></p>"));
}

void TestEditingSurface::menuItems_data()
{
    QTest::addColumn<SurfaceHost>("host");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");

    // Menu fragments; a separator is "-", and the size submenu is flattened as Items writes it.
    const QStringList styles{QStringLiteral("Жирный"), QStringLiteral("Курсив"),
                             QStringLiteral("Зачеркнутый"), QStringLiteral("-")};
    const QStringList colours{QStringLiteral("Черный"), QStringLiteral("Красный"),
                              QStringLiteral("Зеленый"), QStringLiteral("Синий"),
                              QStringLiteral("-")};
    const QStringList clipboard{QStringLiteral("Вырезать"), QStringLiteral("Вставить"),
                                QStringLiteral("-"),
                                QStringLiteral("Размер шрифта: Размер 1|Размер 2|Размер 3|Размер "
                                               "4|Размер 5|Размер 6|Размер 7"),
                                QStringLiteral("-")};
    const QStringList clear{QStringLiteral("Clear Format")};

    // The day editor has every section, note and template frames lack the clipboard section, and
    // the block editor adds template and clear items with a separator in front.
    QTest::newRow("day editor") << SurfaceHost::DayEditor << QStringLiteral("mOutPopup")
                                << styles + colours + clipboard + clear;
    QTest::newRow("note") << SurfaceHost::NoteFrame << QStringLiteral("memoPopup")
                          << styles + colours + clear;
    QTest::newRow("template") << SurfaceHost::TemplateFrame << QStringLiteral("memoPopup")
                              << styles + colours + clear;
    QTest::newRow("block editor") << SurfaceHost::BlockEditor << QStringLiteral("PopupMenu")
                                  << QStringList{QStringLiteral("Вставить шаблон"),
                                                 QStringLiteral("Очистить"), QStringLiteral("-")} +
                                         styles + colours + clipboard + clear;
}

void TestEditingSurface::menuItems()
{
    QFETCH(SurfaceHost, host);
    QFETCH(QString, name);
    QFETCH(QStringList, items);

    EditingSurface surface(host);
    // The host's menu goes by the host's name.
    QMenu* menu = Child<QMenu>(surface, name);
    QCOMPARE(Items(menu), items);
    // None of the host menus has a copy item.
    QVERIFY(!FindAction(menu, QStringLiteral("Копировать"))); // no host offers copy here

    // The size items carry their size as the tag.
    if (QAction* size = FindAction(menu, QStringLiteral("Размер шрифта"))) {
        const QList<QAction*> sizes = size->menu()->actions();
        for (int i = 0; i < sizes.size(); ++i)
            QCOMPARE(sizes.at(i)->data().toInt(), i + 1);
    }
}

void TestEditingSurface::menuStates()
{
    EditingSurface surface(SurfaceHost::DayEditor);
    // The surface is shown so that the context-menu event can open the popup.
    surface.show();
    surface.setBodyHtml(kSample);
    QMenu* menu = Child<QMenu>(surface, "mOutPopup");
    QAction* cut = FindAction(menu, QStringLiteral("Вырезать"));
    QAction* paste = FindAction(menu, QStringLiteral("Вставить"));
    QVERIFY(cut && paste);

    // A caret and an empty clipboard: nothing to cut or paste.
    QContextMenuEvent atCaret(QContextMenuEvent::Mouse, QPoint(5, 5),
                              surface.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(surface.viewport(), &atCaret);
    QVERIFY(menu->isVisible());
    // With a bare caret and a cleared clipboard, cut and paste are disabled.
    QVERIFY(!cut->isEnabled());
    QVERIFY(!paste->isEnabled());
    // Every other item stays enabled with no selection.
    for (QAction* item : menu->actions()) {
        if (item != cut && item != paste)
            QVERIFY2(item->isEnabled(), qPrintable(item->text()));
    }
    menu->close();

    // A selection and text on the clipboard.
    Select(surface, QStringLiteral("два"));
    // Text on the clipboard enables paste, and the selection enables cut.
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    QContextMenuEvent withSelection(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    surface.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(surface.viewport(), &withSelection);
    QVERIFY(menu->isVisible());
    QVERIFY(cut->isEnabled());
    QVERIFY(paste->isEnabled());
    menu->close();
}

// A real right click over the surface opens the host's menu at the cursor,
// and an item works on the selection.
void TestEditingSurface::rightClickOpensMenu()
{
    // Fixed size and position keep the click point (20, 20) inside the viewport.
    EditingSurface surface(SurfaceHost::DayEditor);
    surface.resize(300, 200);
    surface.move(0, 0);
    surface.show();
    surface.setBodyHtml(kSample);
    Select(surface, QStringLiteral("два"));

    // Through the window, as the window system delivers a click.
    const QPoint local(20, 20);
    // The click goes through the window handle, so its point is mapped from viewport to surface
    // coordinates.
    QTest::mouseClick(surface.windowHandle(), Qt::RightButton, {},
                      surface.viewport()->mapTo(&surface, local));
    QMenu* menu = Child<QMenu>(surface, "mOutPopup");
    QVERIFY(menu->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), menu);
    // The menu's top-left corner is at the click's global position.
    QCOMPARE(menu->pos(), surface.viewport()->mapToGlobal(local));

    QAction* bold = FindAction(menu, QStringLiteral("Жирный"));
    QVERIFY(bold);
    // Return on the active item triggers it and closes the menu.
    menu->setActiveAction(bold);
    QTest::keyClick(menu, Qt::Key_Return);
    QVERIFY(!menu->isVisible());
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p>один <b>два</b> три</p>"));
}

void TestEditingSurface::blockMenuReplacingItems()
{
    EditingSurface surface(SurfaceHost::BlockEditor);
    Answers answers;
    answers.answer = true;
    surface.setConfirmHook(answers.hook());
    // Called by the menu's template item to get the template HTML.
    surface.setTemplateSource([] { return QStringLiteral("<p>шаблон</p>"); });
    QSignalSpy replaced(&surface, &EditingSurface::contentReplaced);

    // An empty block takes the template without a question.
    FindAction(Child<QMenu>(surface, "PopupMenu"), QStringLiteral("Вставить шаблон"))->trigger();
    QCOMPARE(surface.bodyHtml(), QStringLiteral("<p>шаблон</p>"));
    QCOMPARE(answers.asked.size(), 0);

    FindAction(Child<QMenu>(surface, "PopupMenu"), QStringLiteral("Очистить"))->trigger();
    QCOMPARE(surface.bodyHtml(), QString());
    QCOMPARE(answers.asked.size(), 1);
    QCOMPARE(answers.asked.at(0).title, QStringLiteral("Удалить данные за день?"));
    QCOMPARE(answers.asked.at(0).message, QStringLiteral("Все данные за день будут стерты!"));
    // One contentReplaced for the template and one for the clear.
    QCOMPARE(replaced.size(), 2);

    // A template source that fails leaves the block as it is and logs why.
    test::TempDataFolder data;
    surface.setBodyHtml(kSample);
    // The exception is caught: the block keeps its text and the log line starts with
    // "InsertTemplate: ".
    surface.setTemplateSource([]() -> QString { throw std::runtime_error("нет шаблона"); });
    FindAction(Child<QMenu>(surface, "PopupMenu"), QStringLiteral("Вставить шаблон"))->trigger();
    QCOMPARE(surface.bodyHtml(), kSample);
    QVERIFY(QString::fromUtf8(data.read(QStringLiteral("ErrLog.txt")))
                .contains(QStringLiteral("InsertTemplate: нет шаблона")));
}

void TestEditingSurface::menuLift_data()
{
    QTest::addColumn<SurfaceHost>("host");
    QTest::addColumn<int>("aboveBottom");
    QTest::addColumn<int>("lift");

    // The day editor lifts by 240 when the cursor is 1 to 300 pixels above the screen bottom and
    // not at 301. The block editor lifts by 310 up to 350. Note and template frames are never
    // lifted in these rows.
    QTest::newRow("day editor, 300 above the bottom") << SurfaceHost::DayEditor << 300 << 240;
    QTest::newRow("day editor, 1 above the bottom") << SurfaceHost::DayEditor << 1 << 240;
    QTest::newRow("day editor, 301 above the bottom") << SurfaceHost::DayEditor << 301 << 0;
    QTest::newRow("block editor, 350 above the bottom") << SurfaceHost::BlockEditor << 350 << 310;
    QTest::newRow("block editor, 351 above the bottom") << SurfaceHost::BlockEditor << 351 << 0;
    QTest::newRow("note, near the bottom") << SurfaceHost::NoteFrame << 5 << 0;
    QTest::newRow("template, near the bottom") << SurfaceHost::TemplateFrame << 5 << 0;
}

// Near the bottom of the screen the menu opens higher, so that it opens upwards.
void TestEditingSurface::menuLift()
{
    QFETCH(SurfaceHost, host);
    QFETCH(int, aboveBottom);
    QFETCH(int, lift);

    EditingSurface surface(host);
    const QRect screen = surface.screen()->geometry();
    // For a screen 1080 high at y 0 and aboveBottom 300, the cursor is at y 780 and the day editor
    // expects 540.
    const QPoint cursor(screen.x() + 100, screen.y() + screen.height() - aboveBottom);
    // Only y moves; x stays at the cursor.
    QCOMPARE(surface.menuPosition(cursor), QPoint(cursor.x(), cursor.y() - lift));
}

QTEST_MAIN(TestEditingSurface)
#include "TestEditingSurface.moc"
