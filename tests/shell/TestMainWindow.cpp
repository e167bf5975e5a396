// The main window driven as the user drives it, offscreen: the day editor,
// the change-detection tick, the pages, the tray and the week header.
#include "MainWindowFixture.h"
#include "WidgetLookup.h"
#include "editors/AboutPage.h"
#include "editors/Buttons.h"
#include "editors/ConfirmationDialog.h"
#include "editors/DayEditorPage.h"
#include "editors/EditingSurface.h"
#include "editors/HtmlFragment.h"
#include "editors/NotePage.h"
#include "editors/SettingsStrip.h"
#include "editors/TemplatePage.h"
#include "store/PlanStore.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

using dw::DateText;
using dw::NormalizeHtmlFragment;
using dw::PlanStore;
using dw::test::Child;
using dw::test::MainWindowFixture;

namespace {

const QDate kThursday(2025, 1, 2); // in the week 30.12.2024 to 05.01.2025
// The store's key for kThursday, written day.month.year as the day members in these plans are;
// SET_DAY requests carry the same text after the action word.
const QString kKey = QStringLiteral("02.01.2025");

// Builds the Data.json text a fixture starts from: ver, note and template always, plus one day
// member only when key is non-empty. Values go in unescaped, so any quote inside html must already
// be escaped for JSON. Example: PlanWith(kKey, "<p>ab</p>") gives
// {"ver":"HTML","note":"","template":"<p>plan</p>","02.01.2025":"<p>ab</p>"} followed by CRLF.
QByteArray PlanWith(const QString& key, const QString& html, const QString& note = {},
                    const QString& tmpl = QStringLiteral("<p>plan</p>"))
{
    QString json =
        QStringLiteral("{\"ver\":\"HTML\",\"note\":\"%1\",\"template\":\"%2\"").arg(note, tmpl);
    if (!key.isEmpty())
        json += QStringLiteral(",\"%1\":\"%2\"").arg(key, html);
    return json.toUtf8() + "}\r\n";
}

// What Data.json on disk holds for `member`.
QString StoredInFile(const MainWindowFixture& f, const QString& member)
{
    // A fresh PlanStore on the file, separate from the window's own store(), so only what was
    // written to disk counts.
    return PlanStore(f.data.file("Data.json")).text(member);
}

bool FileHas(const MainWindowFixture& f, const QString& member)
{
    // Presence rather than text: it tells a day that was never stored from a day stored as an
    // empty body.
    return PlanStore(f.data.file("Data.json")).contains(member);
}

QStringList Requests(const MainWindowFixture& f, const QString& action)
{
    // Keeps the recorded requests of the fake sync client that begin with action, in their order.
    // The prefix "SET_" collects every kind of set request at once.
    QStringList found;
    for (const QString& r : f.sync->requests)
        if (r.startsWith(action))
            found << r;
    return found;
}

dw::EditingSurface& DayEditor(const MainWindowFixture& f)
{
    // The day page's editor is its child named WebBrowser; the note and template editors below are
    // found the same way on their own pages.
    return *Child<dw::EditingSurface>(*f.main->view().dayPage(), "WebBrowser");
}

dw::PictureButton* DayButton(const MainWindowFixture& f, const char* name)
{
    return Child<dw::PictureButton>(*f.main->view().dayPage(), name);
}

dw::EditingSurface& NoteEditor(const MainWindowFixture& f)
{
    return *Child<dw::EditingSurface>(*f.main->view().notePage(), "WebBrowser");
}

dw::EditingSurface& TemplateEditor(const MainWindowFixture& f)
{
    return *Child<dw::EditingSurface>(*f.main->view().templatePage(), "WebBrowser");
}

// A second passes: the day editor's binding stores what was typed (its
// timer's work, done here at once), then the window's tick runs.
void Tick(const MainWindowFixture& f)
{
    // The page's pending edit is stored first, as its own timer would have done, and only then
    // does the window's tick run. Tests expect an edit to be stored and sent within this one call.
    f.main->view().dayPage()->SaveShownDayIfEdited();
    f.main->tPostDataTimer();
}

// Object-name stems of the week header's labels, Monday first. Each date label's name is the stem
// plus Date.
const char* const kDayNames[] = {"pn", "vt", "sr", "ct", "pt", "sb", "vs"};

// The week header's labels of weekday `i`, 1 (Monday) to 7.
QLabel* DayName(const MainWindowFixture& f, int i)
{
    // i must lie in 1..7. Any other value indexes outside kDayNames.
    return Child<QLabel>(*f.main->view().dayPage(), kDayNames[i - 1]);
}

QLabel* DateLabel(const MainWindowFixture& f, int i)
{
    const QByteArray name = QByteArray(kDayNames[i - 1]) + "Date";
    return Child<QLabel>(*f.main->view().dayPage(), name.constData());
}

void PlaceCaretAtEnd(dw::EditingSurface& editor)
{
    // Moves the editor's own cursor to the document end so that keyClicks append to the loaded
    // text. For example, "ab" plus a typed "c" becomes "abc".
    QTextCursor cursor = editor.textCursor();
    cursor.movePosition(QTextCursor::End);
    editor.setTextCursor(cursor);
}

void SelectAll(dw::EditingSurface& editor)
{
    // A cursor spanning the whole document makes a following Bold or Clear Format act on all the
    // text, not on a bare caret.
    QTextCursor cursor(editor.document());
    cursor.select(QTextCursor::Document);
    editor.setTextCursor(cursor);
}

// The header's label colours: the weekdays whose labels are white.
QList<int> WhiteWeekdays(const MainWindowFixture& f)
{
    // Collects 1-based weekday numbers. If the name and date labels of one day disagree in colour,
    // the whole result becomes {-1}, which no expected list matches.
    QList<int> white;
    for (int i = 1; i <= 7; ++i) {
        const bool nameWhite = DayName(f, i)->palette().color(QPalette::WindowText) == Qt::white;
        const bool dateWhite = DateLabel(f, i)->palette().color(QPalette::WindowText) == Qt::white;
        if (nameWhite != dateWhite)
            return {-1};
        if (nameWhite)
            white << i;
    }
    return white;
}

QStringList DateCaptions(const MainWindowFixture& f)
{
    // The seven date captions from Monday to Sunday, for example 30.12 through 05.01 for
    // kThursday's week.
    QStringList captions;
    for (int i = 1; i <= 7; ++i)
        captions << DateLabel(f, i)->text();
    return captions;
}

} // namespace

// Each slot builds its own MainWindowFixture, so no state crosses tests. The fixture's answers
// list feeds the confirmation dialogs in order, questions and errors record what was asked or
// shown, and sync records the requests.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // The search box finds days by the text a reader sees, opens one and ends.
    void searchFindsOpensAndEnds()
    {
        // The note also holds matching text, yet a single result is expected, so the note member
        // is not searched. The caption is the day's plain text with the markup gone and the
        // letters lower-cased.
        MainWindowFixture f(
            kThursday, "{\"ver\":\"HTML\",\"note\":\"\u0445\u043b\u0435\u0431\","
                       "\"template\":\"\",\"01.01.2025\":\"<p>\u041a\u0443\u043f\u0438\u0442\u044c "
                       "<b>\u0425\u043b\u0435\u0431</b></p>\",\"03.01.2025\":\"<p>milk</p>\"}");
        // The query is in capitals while the stored text is not, so the match ignores case.
        f.main->view().searchBox()->setText(QStringLiteral("ХЛЕБ"));
        QTest::keyClick(f.main->view().searchBox(), Qt::Key_Return);
        QCOMPARE(f.main->view().searchResults()->count(), 1); // the note is not a day
        QCOMPARE(f.main->view().searchResults()->item(0)->text(),
                 QStringLiteral("01.01.2025: купить хлеб"));
        QVERIFY(!f.main->view().searchResults()->isHidden());
        QVERIFY(f.main->view().notePreview()->isHidden());
        QVERIFY(!f.main->view().closeSearchButton()->isHidden());
        QCOMPARE(f.main->view().columnTitle()->text(), QStringLiteral("Результат поиска"));

        // A click at the item's centre opens that day: the calendar moves to 01.01.2025 and the
        // editor loads that day's text.
        QListWidgetItem* item = f.main->view().searchResults()->item(0);
        QTest::mouseClick(f.main->view().searchResults()->viewport(), Qt::LeftButton, {},
                          f.main->view().searchResults()->visualItemRect(item).center());
        QCOMPARE(f.main->calendarDate(), QDate(2025, 1, 1));
        QVERIFY(DayEditor(f).toPlainText().contains(QStringLiteral("Хлеб")));
        QVERIFY(!f.main->view().searchResults()->isHidden()); // the list stays for another result

        // Closing the search puts back the notes preview and column title, hides the button again
        // and empties the box.
        QTest::mouseClick(f.main->view().closeSearchButton(), Qt::LeftButton);
        QVERIFY(f.main->view().searchResults()->isHidden());
        QVERIFY(!f.main->view().notePreview()->isHidden());
        QVERIFY(f.main->view().closeSearchButton()->isHidden());
        QCOMPARE(f.main->view().columnTitle()->text(), QStringLiteral("Заметки"));
        QVERIFY(f.main->view().searchBox()->text().isEmpty());
    }

    // The search button inside the box runs the search as Enter does.
    void searchButtonRunsTheSearch()
    {
        // Of the two days only one contains the query, case aside. The result caption shows the
        // stored lower-case text.
        MainWindowFixture f(kThursday,
                            "{\"ver\":\"HTML\",\"note\":\"\",\"template\":\"\","
                            "\"02.01.2025\":\"<p>milk</p>\",\"03.01.2025\":\"<p>bread</p>\"}");
        f.main->view().searchBox()->setText(QStringLiteral("MILK"));
        QWidget* button = nullptr;
        // The action added to the line edit is shown as its own widget. Among the action's
        // associated objects, that widget is the one that is not the search box itself.
        for (QObject* object : f.main->view().searchButton()->associatedObjects())
            if (auto* widget = qobject_cast<QWidget*>(object);
                widget && widget != f.main->view().searchBox())
                button = widget;
        QVERIFY(button);
        QVERIFY(button->isVisibleTo(f.main.get()));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(f.main->view().searchResults()->count(), 1);
        QCOMPARE(f.main->view().searchResults()->item(0)->text(),
                 QStringLiteral("02.01.2025: milk"));
        QCOMPARE(f.main->view().columnTitle()->text(), QStringLiteral("Результат поиска"));
    }

    void typingOneCharacterIsSavedAndSentAtTheNextTick()
    {
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>ab</p>"));
        // Editor bodies are always compared through NormalizeHtmlFragment, because the editor
        // holds a normalised form of what was loaded.
        QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>ab</p>"));
        Tick(f); // nothing typed: nothing stored or sent
        QVERIFY(Requests(f, "SET_DAY").isEmpty());

        PlaceCaretAtEnd(DayEditor(f));
        QTest::keyClicks(&DayEditor(f), "c");
        Tick(f);

        // The expected file text and request body are both taken from the editor, so the test does
        // not depend on the exact normalised markup. A request reads SET_DAY, a space, the key, a
        // bar, then the body.
        const QString typed = DayEditor(f).bodyHtml();
        QVERIFY(typed.contains("abc"));
        QCOMPARE(StoredInFile(f, kKey), typed);
        QCOMPARE(Requests(f, "SET_DAY"), QStringList{"SET_DAY 02.01.2025|" + typed});
        Tick(f); // in step: nothing more
        QCOMPARE(Requests(f, "SET_DAY").size(), 1);
    }

    void formattingOnACaretStillSaves()
    {
        // PlanWith({}, {}) leaves out every day member, so the key is absent until something is
        // stored.
        MainWindowFixture f(kThursday, PlanWith({}, {}));
        QVERIFY(!FileHas(f, kKey));
        DayEditor(f).Bold(); // only a caret: the text stays the same
        // A format change with no text change still counts as an edit. The tick then stores the
        // day as an empty body, which creates the key and sends SET_DAY with nothing after the
        // bar.
        QVERIFY(f.main->view().dayPage()->HasUnsavedEdit());
        Tick(f);
        QVERIFY(FileHas(f, kKey));
        QCOMPARE(Requests(f, "SET_DAY"), QStringList{"SET_DAY 02.01.2025|"});
        QVERIFY(!f.main->view().dayPage()->HasUnsavedEdit());
    }

    void serverChangeOfTheShownDayAppearsWhileIdleAndIsNotSentBack()
    {
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>mine</p>"));
        // A first tick with no edits brings the window in step with the loaded store.
        Tick(f);
        // The sync client writes a newer text of the shown day into the store.
        f.main->store().setText(kKey, "<p>from <b>another</b> device</p>");
        // The tick loads the store's newer text into the idle editor. The next tick sends nothing,
        // because the text came from the store and was not typed.
        Tick(f);
        QCOMPARE(DayEditor(f).bodyHtml(),
                 NormalizeHtmlFragment("<p>from <b>another</b> device</p>"));
        Tick(f);
        QVERIFY(Requests(f, "SET_DAY").isEmpty());

        // While the window is hidden the editor is left alone until it shows.
        f.main->hide();
        // Ticks while the window is hidden leave the older text in the editor. The first tick
        // after show loads what the store holds by then.
        f.main->store().setText(kKey, "<p>later</p>");
        Tick(f);
        QVERIFY(DayEditor(f).bodyHtml().contains("another"));
        f.main->show();
        Tick(f);
        QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>later</p>"));
        QVERIFY(Requests(f, "SET_DAY").isEmpty());
    }

    // The server's text arrives while the typing is not stored yet.
    void typingWinsOverTheStoreInTheSameTick()
    {
        // The typing is not stored yet when the store receives a different text, before any tick
        // runs.
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>one</p>"));
        PlaceCaretAtEnd(DayEditor(f));
        QTest::keyClicks(&DayEditor(f), "2");
        f.main->store().setText(kKey, "<p>server</p>");
        // Setting the store alone does not touch the editor.
        QVERIFY(DayEditor(f).toPlainText().contains("one2"));
        // The tick keeps the typing and writes it over the store's text, sending exactly one
        // SET_DAY.
        Tick(f);
        QVERIFY(StoredInFile(f, kKey).contains("one2"));
        QCOMPARE(Requests(f, "SET_DAY").size(), 1);
    }

    void backgroundMarkerNeverReachesTheStore()
    {
        // The quotes are backslash-escaped because PlanWith pastes the text straight into the
        // JSON. The two spans spell the property and the colour in different letter cases.
        const QString marked =
            QStringLiteral("<p><span style=\\\"BACKGROUND-COLOR: #f0f0f0\\\">pasted</span> and "
                           "<span style=\\\"background-color: #F0F0F0\\\">more</span></p>");
        MainWindowFixture f(kThursday, PlanWith(kKey, marked));
        PlaceCaretAtEnd(DayEditor(f));
        QTest::keyClicks(&DayEditor(f), "!");
        // A keystroke makes the day an edit. After the tick both span texts survive, but the
        // colour is gone from the file and from the sent request in either spelling.
        Tick(f);
        const QString stored = StoredInFile(f, kKey);
        QVERIFY(stored.contains("pasted"));
        QVERIFY(stored.contains("more!"));
        QVERIFY2(!stored.contains("f0f0f0", Qt::CaseInsensitive), qPrintable(stored));
        QVERIFY(!Requests(f, "SET_DAY").constFirst().contains("f0f0f0", Qt::CaseInsensitive));
    }

    void clearFormatAsksAndCancelChangesNothing_data()
    {
        // Both rows run the same steps, and the expectations branch on answer.
        QTest::addColumn<bool>("answer");
        QTest::newRow("Cancel") << false;
        QTest::newRow("OK") << true;
    }
    void clearFormatAsksAndCancelChangesNothing()
    {
        QFETCH(bool, answer);
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p><b>bold</b> text</p>"));
        const QString before = DayEditor(f).bodyHtml();
        SelectAll(DayEditor(f));
        // One queued answer for the single confirmation the menu item raises.
        f.answers = {answer};
        // The menu's "Clear Format" item, as the user picks it.
        const QList<QAction*> items = Child<QMenu>(DayEditor(f), "mOutPopup")->actions();
        auto clear = std::find_if(items.begin(), items.end(),
                                  [](QAction* a) { return a->text() == "Clear Format"; });
        QVERIFY(clear != items.end());
        (*clear)->trigger();
        // A recorded question is the title and the text joined by a bar. This one has an empty
        // title.
        QCOMPARE(f.questions, QStringList{"|Очистить форматирование выделенного текста?"});
        // Only OK leaves a pending edit. Cancel leaves the document as it was, so the tick stores
        // and sends nothing.
        QCOMPARE(f.main->view().dayPage()->HasUnsavedEdit(), answer);
        Tick(f);
        if (answer) {
            QVERIFY(!DayEditor(f).bodyHtml().contains("<b>"));
            QCOMPARE(Requests(f, "SET_DAY").size(), 1);
        } else {
            QCOMPARE(DayEditor(f).bodyHtml(), before);
            QVERIFY(Requests(f, "SET_DAY").isEmpty());
        }
    }

    void templateInsertAsksOnlyOnANonEmptyDay_data()
    {
        // Rows: an empty day gets the template with no question; a day with text asks first, and
        // only OK replaces the text.
        QTest::addColumn<QString>("day");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("empty day") << QString() << false << false << true;
        QTest::newRow("text, OK") << "<p>busy</p>" << true << true << true;
        QTest::newRow("text, Cancel") << "<p>busy</p>" << false << true << false;
    }
    void templateInsertAsksOnlyOnANonEmptyDay()
    {
        QFETCH(QString, day);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(bool, inserted);
        // The template differs from the day text, so an insertion shows in the editor.
        MainWindowFixture f(kThursday, PlanWith(kKey, day, {}, "<p>Plan: <i>gym</i></p>"));
        f.answers = {answer};
        QTest::mouseClick(DayButton(f, "btTemplate"), Qt::LeftButton);
        const QStringList question{
            "Удалить данные за день?|Вставка шаблона возможна только в пустое поле, введенные "
            "ранее данные будут очищены!"};
        // A question is expected only in the rows marked asked; in the others the recorded list
        // stays empty.
        QCOMPARE(f.questions, asked ? question : QStringList());
        // On insert the editor shows the template at once and a SET_TEMPLATE request carrying the
        // template goes out straight away. The day itself reaches the file only at the next tick.
        if (inserted) {
            QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>Plan: <i>gym</i></p>"));
            QCOMPARE(Requests(f, "SET_TEMPLATE"),
                     QStringList{"SET_TEMPLATE|<p>Plan: <i>gym</i></p>"});
            Tick(f);
            QVERIFY(StoredInFile(f, kKey).contains("gym"));
        } else {
            QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment(day));
            // Cancel sends no request of any kind.
            QVERIFY(f.sync->requests.isEmpty());
        }
        QVERIFY(f.errors.isEmpty());
    }

    void templateIsInsertedEvenWhenTheServerIsUnreachable()
    {
        // No day member, so the day is empty and no question is asked.
        MainWindowFixture f(kThursday, PlanWith({}, {}, {}, "<p>tmpl</p>"));
        // With connected false the fake client counts as unreachable for the requests that follow.
        f.sync->connected = false;
        QTest::mouseClick(DayButton(f, "btTemplate"), Qt::LeftButton);
        QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>tmpl</p>"));
        // The template could not be sent: the user is told.
        QCOMPARE(f.errors, QStringList{"Нет соединения с сервером синхронизации"});
        // The local store still gets the inserted template as the day's text at the tick.
        Tick(f);
        QCOMPARE(StoredInFile(f, kKey), NormalizeHtmlFragment("<p>tmpl</p>"));
    }

    void clearTheDay_data()
    {
        // Cancel is tried only while connected; OK is tried both connected and unreachable.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("answer");
        QTest::newRow("connected, OK") << true << true;
        QTest::newRow("unreachable, OK") << false << true;
        QTest::newRow("Cancel") << true << false;
    }
    void clearTheDay()
    {
        QFETCH(bool, connected);
        QFETCH(bool, answer);
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>doomed</p>"));
        f.sync->connected = connected;
        f.answers = {answer};
        // The same question appears whatever the answer or the connection.
        QTest::mouseClick(DayButton(f, "btClear"), Qt::LeftButton);
        QCOMPARE(f.questions,
                 QStringList{"Удалить данные?|Все заметки для выбранной даты будут уничтожены"});
        Tick(f);
        if (!answer) {
            QVERIFY(DayEditor(f).bodyHtml().contains("doomed"));
            QVERIFY(StoredInFile(f, kKey).contains("doomed"));
            QVERIFY(f.sync->requests.isEmpty());
            return;
        }
        // On OK the editor and the stored day are both empty, whether or not the server can be
        // reached.
        QCOMPARE(DayEditor(f).bodyHtml(), QString());
        QCOMPARE(StoredInFile(f, kKey), QString()); // stored locally in any case
        // When connected, the empty day is sent with nothing after the bar and no message appears.
        // When unreachable, one connection message appears.
        if (connected) {
            QCOMPARE(Requests(f, "SET_DAY").constFirst(), QStringLiteral("SET_DAY 02.01.2025|"));
            QVERIFY(f.errors.isEmpty());
        } else {
            QCOMPARE(f.errors, QStringList{"Нет соединения с сервером синхронизации"});
        }
    }

    void undoRestoresTheLoadedTextAndRepeatRunsTheLastCommand()
    {
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>start</p>"));
        // A reference to the day page, valid while the fixture lives, used for the calls that no
        // button makes here.
        dw::DayEditorPage& day = *f.main->view().dayPage();
        // Repeat before any clipboard command or undo does nothing.
        day.btRedoClick();
        QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>start</p>"));

        PlaceCaretAtEnd(DayEditor(f));
        QTest::keyClicks(&DayEditor(f), " more");
        Tick(f); // stored as "start more"
        QTest::keyClicks(&DayEditor(f), " again");
        // Undo goes back to the text as it was loaded for this day, past the stored "start more"
        // as well, and records Undo as the last command.
        QTest::mouseClick(DayButton(f, "btUndo"), Qt::LeftButton);
        // Back to the text as loaded, not to the last keystroke or the last save.
        QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>start</p>"));
        QCOMPARE(day.lastClipboardCommand(), dw::DayEditorPage::UndoCommand);
        Tick(f);
        // The tick stores the undone text over "start more".
        QCOMPARE(StoredInFile(f, kKey), NormalizeHtmlFragment("<p>start</p>"));

        // After a paste, repeat pastes again.
        QApplication::clipboard()->setText("Z");
        PlaceCaretAtEnd(DayEditor(f));
        // Paste puts Z at the end, and repeat runs Paste again: start, Z, Z gives startZZ.
        QTest::mouseClick(DayButton(f, "btPast"), Qt::LeftButton);
        QCOMPARE(day.lastClipboardCommand(), dw::DayEditorPage::PasteCommand);
        QTest::mouseClick(DayButton(f, "btRedo"), Qt::LeftButton);
        QCOMPARE(DayEditor(f).toPlainText(), QStringLiteral("startZZ"));

        // After switching days, undo restores the new day's stored text.
        f.main->store().setText("03.01.2025", "<p>friday</p>");
        // A press on btNext is enough to move on to the next day, whose text the store already
        // holds.
        QTest::mousePress(DayButton(f, "btNext"), Qt::LeftButton);
        QTest::mouseRelease(DayButton(f, "btNext"), Qt::LeftButton);
        // Undo after typing x restores the friday text that was stored when the day was loaded.
        QTest::keyClicks(&DayEditor(f), "x");
        day.btUndoClick();
        QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>friday</p>"));
    }

    void weekdayLabelsAcrossAYearBoundary()
    {
        // kThursday's week spans the change of year, and only Monday 30.12.2024 has a stored text.
        MainWindowFixture f(kThursday, PlanWith("30.12.2024", "<p>old year</p>"));
        dw::DayEditorPage& day = *f.main->view().dayPage();
        // Captions drop the year, so 31.12 and 01.01 sit next to each other in one week.
        QCOMPARE(DateCaptions(f),
                 QStringList({"30.12", "31.12", "01.01", "02.01", "03.01", "04.01", "05.01"}));
        // Thursday is weekday 4, and only its labels are white.
        QCOMPARE(WhiteWeekdays(f), QList<int>{4});
        // The dayLumin widget follows the white day and sits a fixed 17 to the left of that day's
        // date label.
        QCOMPARE(Child<QWidget>(day, "dayLumin")->x(), DateLabel(f, 4)->x() - 17);

        QTest::mouseClick(DayName(f, 1), Qt::LeftButton); // "ПН"
        // Clicking a weekday name selects that day of the shown week and loads its text. The white
        // labels move to Monday while the captions stay.
        QCOMPARE(f.main->calendarDate(), QDate(2024, 12, 30));
        QCOMPARE(DayEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>old year</p>"));
        QCOMPARE(WhiteWeekdays(f), QList<int>{1});
        QCOMPARE(DateCaptions(f).constFirst(), QStringLiteral("30.12"));

        QTest::mouseClick(DateLabel(f, 7), Qt::LeftButton); // Sunday's date
        // A click on a date label works like a click on a name. 05.01.2025 has no member, so the
        // editor is empty.
        QCOMPARE(f.main->calendarDate(), QDate(2025, 1, 5));
        QCOMPARE(DayEditor(f).bodyHtml(), QString());

        // From Monday, the previous day is the Sunday of the week before.
        QTest::mouseClick(DayName(f, 1), Qt::LeftButton);
        // A press on btForward steps one day back. Stepping past Monday re-lays the header for the
        // week of 23.12 to 29.12, with Sunday white and dayLumin beside it.
        QTest::mousePress(DayButton(f, "btForward"), Qt::LeftButton);
        QCOMPARE(f.main->calendarDate(), QDate(2024, 12, 29));
        QCOMPARE(DateCaptions(f),
                 QStringList({"23.12", "24.12", "25.12", "26.12", "27.12", "28.12", "29.12"}));
        QCOMPARE(WhiteWeekdays(f), QList<int>{7});
        QCOMPARE(Child<QWidget>(day, "dayLumin")->x(), DateLabel(f, 7)->x() - 17);
        // The release comes only after the checks, so the move and the relayout both happen on the
        // press.
        QTest::mouseRelease(DayButton(f, "btForward"), Qt::LeftButton);

        // Today comes back with "Актуальная дата".
        QTest::mouseClick(DayButton(f, "btNow"), Qt::LeftButton);
        // btNow returns to kThursday and sets lastCalendarDate to it as well.
        QCOMPARE(f.main->calendarDate(), kThursday);
        QCOMPARE(f.main->lastCalendarDate(), kThursday);
    }

    void switchingDaysKeepsWhatWasTypedSinceTheLastTick()
    {
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>thu</p>"));
        PlaceCaretAtEnd(DayEditor(f));
        QTest::keyClicks(&DayEditor(f), "rsday");
        // Leaving the day stores its pending typing and sends it at once, without waiting for a
        // tick.
        QTest::mousePress(DayButton(f, "btNext"), Qt::LeftButton); // before any tick
        QCOMPARE(f.main->calendarDate(), QDate(2025, 1, 3));
        QVERIFY(StoredInFile(f, kKey).contains("thursday"));
        QCOMPARE(Requests(f, "SET_DAY").size(), 1);
        Tick(f); // the new day is in step
        // The new day is neither sent nor written: nothing was typed there, so FileHas stays false
        // for 03.01.2025.
        QCOMPARE(Requests(f, "SET_DAY").size(), 1);
        QVERIFY(!FileHas(f, "03.01.2025"));
    }

    // The day shown again (the desktop editor window closing on it, the
    // conversion replacing it) keeps what was typed within the second.
    void reloadingTheShownDayKeepsItsTyping()
    {
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>thu</p>"));
        PlaceCaretAtEnd(DayEditor(f));
        QTest::keyClicks(&DayEditor(f), "rsday");
        // SetDate with the date already shown reloads that day. The typing is stored first, so the
        // reload shows it, and exactly one SET_DAY goes out.
        f.main->view().dayPage()->SetDate(kThursday);
        QVERIFY(DayEditor(f).toPlainText().contains("thursday"));
        QVERIFY(StoredInFile(f, kKey).contains("thursday"));
        QCOMPARE(Requests(f, "SET_DAY").size(), 1);
    }

    void pressEffectMovesAButtonWhileHeld()
    {
        MainWindowFixture f(kThursday);
        dw::PictureButton* copy = DayButton(f, "btCopy");
        // The rest position is read before the press, so the offset can be checked exactly.
        const QPoint rest = copy->pos();
        QTest::mousePress(copy, Qt::LeftButton);
        // While held, the button sits one pixel right and one pixel down.
        QCOMPARE(copy->pos(), rest + QPoint(1, 1));
        // It is released at (5,5) in the button's own coordinates, inside it, and goes back to its
        // rest position.
        QTest::mouseRelease(copy, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(copy->pos(), rest);
    }

    void closeGoesToTheTrayAndTheTrayBringsItBack()
    {
        MainWindowFixture f(kThursday);
        QVERIFY(f.main->isVisible());
        // The close button sends the window to the tray: the window is hidden and the icon shown,
        // with a four-item menu in a fixed order.
        QTest::mouseClick(f.main->view().closeButton(), Qt::LeftButton);
        QVERIFY(!f.main->isVisible());
        QVERIFY(f.main->view().trayIcon()->isVisible());
        QCOMPARE(f.main->view().trayMenu()->actions().size(), 4);
        QCOMPARE(f.main->view().trayMenu()->actions().at(0)->text(),
                 QStringLiteral("Отобразить приложение"));
        QCOMPARE(f.main->view().trayMenu()->actions().at(1)->text(),
                 QStringLiteral("Перейти на сайт проекта"));
        QCOMPARE(f.main->view().trayMenu()->actions().at(2)->text(), QStringLiteral("Экспорт"));
        QCOMPARE(f.main->view().trayMenu()->actions().at(3)->text(), QStringLiteral("Выход"));
        // The tray icon's double click.
        emit f.main->view().trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        // Once the window is shown again, the icon goes away.
        QVERIFY(f.main->isVisible());
        QVERIFY(!f.main->view().trayIcon()->isVisible());

        // Any other close request goes to the tray as well.
        QVERIFY(!f.main->close());
        // close() returns false because the close is refused, and the window is hidden instead.
        QVERIFY(!f.main->isVisible());
        // showWindowAction brings the window back, as the double click does.
        f.main->view().showWindowAction()->trigger();
        QVERIFY(f.main->isVisible());
    }

    // Whatever hides the window (here a plain hide, as a command of the
    // planner may), the tray icon is there to bring it back; the exit
    // command hides both.
    void aHiddenWindowAlwaysHasTheTrayIcon()
    {
        MainWindowFixture f(kThursday);
        // The window is shown at start, so the icon is hidden.
        QVERIFY(!f.main->view().trayIcon()->isVisible());
        f.main->hide();
        QVERIFY(f.main->view().trayIcon()->isVisible());
        // ShowFromTray hides the icon as it shows the window.
        f.main->ShowFromTray();
        QVERIFY(!f.main->view().trayIcon()->isVisible());
        // After ExitPlanner, a hide no longer brings up the icon.
        f.main->ExitPlanner();
        f.main->hide();
        QVERIFY(!f.main->view().trayIcon()->isVisible());
    }

    void trayClicksThatShowTheWindow_data()
    {
        // Trigger and DoubleClick show the window. MiddleClick and Context leave it hidden, with
        // the icon still up.
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("shown");
        QTest::newRow("single click (StatusNotifier activate)") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
        QTest::newRow("context menu") << QSystemTrayIcon::Context << false;
    }

    void trayClicksThatShowTheWindow()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, shown);
        MainWindowFixture f(kThursday);
        // The window goes to the tray first, so every row starts from the same hidden state.
        QTest::mouseClick(f.main->view().closeButton(), Qt::LeftButton);
        QVERIFY(!f.main->isVisible());
        emit f.main->view().trayIcon()->activated(reason);
        QCOMPARE(f.main->isVisible(), shown);
        // In every row the icon's visibility is the opposite of the window's.
        QCOMPARE(f.main->view().trayIcon()->isVisible(), !shown);
    }

    void withoutANotificationAreaCloseMinimises()
    {
        MainWindowFixture f(kThursday);
        // tray is set after the window is built and still changes what close does, so tray
        // availability is read when the close happens.
        f.tray = false;
        // With no tray the close is still refused, but the window is minimised rather than hidden,
        // and the icon stays hidden.
        QVERIFY(!f.main->close());
        QVERIFY(f.main->isVisible());
        QVERIFY(f.main->isMinimized());
        QVERIFY(!f.main->view().trayIcon()->isVisible());
        // ShowDeskWeek undoes the minimise.
        f.main->ShowDeskWeek();
        QVERIFY(!f.main->isMinimized());
    }

    void hiddenStartShowsTheTrayOrStartsMinimised_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("notification area") << true;
        QTest::newRow("none") << false;
    }
    void hiddenStartShowsTheTrayOrStartsMinimised()
    {
        QFETCH(bool, tray);
        // The window here is built by hand rather than by the fixture, and its Services supply
        // only trayAvailable.
        dw::test::TempDataFolder data;
        QTemporaryDir config;
        // XDG_CONFIG_HOME points the platform's per-user configuration at a throwaway folder for
        // this window, and it is unset at the end.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // Config.ini in the temporary data folder gets only these two settings.
        data.write("Config.ini", dw::test::ConfigWith({"StartWithOS=0", "CheckUpdate=0"}));
        dw::MainWindow::Services services;
        services.trayAvailable = [tray] { return tray; };
        dw::MainWindow main(services);
        // After ShowAtStart, showOnStart is false. With a tray the window is hidden behind the
        // icon; without one it is visible but minimised.
        main.ShowAtStart();
        QVERIFY(!main.showOnStart());
        QCOMPARE(main.view().trayIcon()->isVisible(), tray);
        QCOMPARE(main.isVisible(), !tray);
        QCOMPARE(main.isMinimized(), !tray);
        qunsetenv("XDG_CONFIG_HOME");
    }

    void firstStartAsksThenBacksUpTheWallpaper()
    {
        // The third fixture argument makes this a first start, with no plan text given.
        MainWindowFixture f(kThursday, {}, true);
        QVERIFY(f.main->firstRun());
        // startSteps records the order: the first-run dialog comes before BackUpWpp, and the
        // window is shown afterwards.
        QCOMPARE(f.startSteps, QStringList({"first-run dialog", "BackUpWpp"}));
        QVERIFY(f.main->isVisible());
        QCOMPARE(f.main->view().header()->text(), QStringLiteral("    DeskWeek 3.0.3"));
    }

    void notePageOpensWithTheStoredNoteAndStoresOnOK()
    {
        // The preview on the day page shows the note's plain text, with the markup dropped.
        MainWindowFixture f(kThursday, PlanWith({}, {}, "<p>stored <b>note</b></p>"));
        QCOMPARE(f.main->view().notePreview()->toPlainText(), QStringLiteral("stored note"));
        // The client is disconnected before opening, and the note editor holds other text, so the
        // comparison below shows that opening reloads the stored note.
        f.sync->connected = false;
        NoteEditor(f).setBodyHtml("<p>stale</p>");
        QTest::mouseClick(DayButton(f, "btNote"), Qt::LeftButton);
        // Not connected: the stored note is shown all the same, without a message.
        QVERIFY(f.main->view().notePage()->isVisible());
        QVERIFY(!f.main->view().dayPage()->isVisible());
        QCOMPARE(NoteEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>stored <b>note</b></p>"));
        QVERIFY(f.errors.isEmpty());
        Tick(f); // the tick's first load must not overwrite typing
        PlaceCaretAtEnd(NoteEditor(f));
        QTest::keyClicks(&NoteEditor(f), "!");
        Tick(f);
        // Typing done after the first tick survives the second tick.
        QVERIFY(NoteEditor(f).toPlainText().endsWith("note!"));

        // OK while unreachable: stored locally and kept for the server, told
        // once without a box, back to the day editor.
        QTest::mouseClick(Child<dw::PanelButton>(*f.main->view().notePage(), "Panel3"),
                          Qt::LeftButton);
        // Panel3 acts as OK. The note is stored locally even while unreachable, no box is shown,
        // and ErrLog.txt gets exactly one line.
        QVERIFY(StoredInFile(f, "note").contains("note!"));
        QVERIFY(f.errors.isEmpty());
        QVERIFY(f.main->view().dayPage()->isVisible());
        QCOMPARE(f.data.read("ErrLog.txt").count("note waits for the sync server"), 1);

        // Connected now, a second open and OK updates the preview and leaves one SET_NOTE among
        // the fake client's requests.
        f.sync->connected = true;
        QTest::mouseClick(DayButton(f, "btNote"), Qt::LeftButton);
        QTest::mouseClick(Child<dw::PanelButton>(*f.main->view().notePage(), "Panel3"),
                          Qt::LeftButton);
        QVERIFY(f.main->view().dayPage()->isVisible());
        QVERIFY(!f.main->view().notePage()->isVisible());
        QCOMPARE(f.main->view().notePreview()->toPlainText(), QStringLiteral("stored note!"));
        QCOMPARE(Requests(f, "SET_NOTE").size(), 1);
    }

    void noteCancelStoresNothing()
    {
        MainWindowFixture f(kThursday, PlanWith({}, {}, "<p>keep</p>"));
        // The raw bytes from before, compared byte for byte after Cancel.
        const QByteArray before = f.data.read("Data.json");
        f.main->ShowNote();
        QVERIFY(f.main->view().notePage()->isVisible());
        QTest::keyClicks(&NoteEditor(f), "edit ");
        // Panel4 cancels: the day page returns with the file unchanged.
        QTest::mouseClick(Child<dw::PanelButton>(*f.main->view().notePage(), "Panel4"),
                          Qt::LeftButton);
        QVERIFY(f.main->view().dayPage()->isVisible());
        QCOMPARE(f.data.read("Data.json"), before);
        // Reopening shows the stored note, not the edit.
        f.main->view().dayPage()->FrameClick();
        QCOMPARE(NoteEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>keep</p>"));
        // filter matches SET_ anywhere in a request, so no set request of any kind went out.
        QVERIFY(f.sync->requests.filter("SET_").isEmpty());
    }

    void notePreviewNeverKeepsTheFocus()
    {
        MainWindowFixture f(kThursday, PlanWith({}, {}, "<p>preview</p>"));
        // The window is made active so that focus changes take effect and can be checked
        // offscreen.
        QApplication::setActiveWindow(f.main.get());
        // A click on the preview leaves the focus on focusKeeper, and the preview accepts no text
        // interaction at all.
        QTest::mouseClick(f.main->view().notePreview()->viewport(), Qt::LeftButton);
        QVERIFY(!f.main->view().notePreview()->hasFocus());
        QVERIFY(f.main->view().focusKeeper()->hasFocus());
        QCOMPARE(f.main->view().notePreview()->textInteractionFlags(), Qt::NoTextInteraction);
    }

    void settingsStripTemplatePageAndAbout()
    {
        MainWindowFixture f(kThursday, PlanWith({}, {}, {}, "<p>t1</p>"));
        // btSettings opens the strip with the template page and hides the day page. The template
        // editor shows the stored template.
        QTest::mouseClick(DayButton(f, "btSettings"), Qt::LeftButton);
        QVERIFY(f.main->view().settingsStrip()->isVisible());
        QVERIFY(f.main->view().templatePage()->isVisible());
        QVERIFY(!f.main->view().dayPage()->isVisible());
        QCOMPARE(TemplateEditor(f).bodyHtml(), NormalizeHtmlFragment("<p>t1</p>"));
        const auto* strip = f.main->view().settingsStrip();
        auto* templateButton = Child<dw::PictureButton>(*strip, "btTempl");
        auto* aboutButton = Child<dw::PictureButton>(*strip, "btDev");
        // Picture names mark the open page. The open page's button shows its name without the
        // trailing W, and the other button shows it with the W.
        QCOMPARE(templateButton->picture(), QStringLiteral("templ"));
        QCOMPARE(aboutButton->picture(), QStringLiteral("devW"));
        // No options page yet: its place in the strip is there, but idle.
        QVERIFY(!Child<dw::PictureButton>(*strip, "btOpt")->isEnabled());

        // Without moving the caret, keyClicks types at the start, so "new " lands before t1.
        QTest::keyClicks(&TemplateEditor(f), "new ");
        QTest::mouseClick(Child<dw::PanelButton>(*f.main->view().templatePage(), "pOK"),
                          Qt::LeftButton);
        // pOK stores the editor's body as the template, sends one SET_TEMPLATE and closes the
        // strip.
        QCOMPARE(StoredInFile(f, "template"), TemplateEditor(f).bodyHtml());
        QVERIFY(StoredInFile(f, "template").contains("new t1"));
        QCOMPARE(Requests(f, "SET_TEMPLATE").size(), 1);
        QVERIFY(f.main->view().dayPage()->isVisible());
        QVERIFY(!f.main->view().settingsStrip()->isVisible());

        // OpenSettings reopens the strip, and the about button swaps both the pictures and the
        // page.
        f.main->OpenSettings();
        QTest::mouseClick(aboutButton, Qt::LeftButton);
        QVERIFY(f.main->view().aboutPage()->isVisible());
        QVERIFY(!f.main->view().templatePage()->isVisible());
        QCOMPARE(aboutButton->picture(), QStringLiteral("dev"));
        QCOMPARE(templateButton->picture(), QStringLiteral("templW"));
        // The about page's btClose returns to the day page and hides the strip and the about page.
        QTest::mouseClick(Child<dw::PanelButton>(*f.main->view().aboutPage(), "btClose"),
                          Qt::LeftButton);
        QVERIFY(f.main->view().dayPage()->isVisible());
        QVERIFY(!f.main->view().settingsStrip()->isVisible());
        QVERIFY(!f.main->view().aboutPage()->isVisible());
    }

    // As every edit: stored, kept for the server, told once without a box.
    void templateOKWhileUnreachableStoresAndIsToldOnce()
    {
        MainWindowFixture f(kThursday);
        f.main->ShowTemplate();
        QVERIFY(f.main->view().templatePage()->isVisible());
        f.sync->connected = false;
        for (const char* text : {"<p>offline</p>", "<p>still offline</p>"}) {
            // ShowTemplate runs in each pass because pOK leaves the template page.
            f.main->ShowTemplate();
            TemplateEditor(f).setBodyHtml(QString::fromUtf8(text));
            QTest::mouseClick(Child<dw::PanelButton>(*f.main->view().templatePage(), "pOK"),
                              Qt::LeftButton);
            QCOMPARE(StoredInFile(f, "template"), NormalizeHtmlFragment(QString::fromUtf8(text)));
            QVERIFY(f.main->view().dayPage()->isVisible());
        }
        // Two OKs while unreachable: each is stored, but ErrLog.txt gets the waiting line only
        // once and no box appears.
        QVERIFY(f.errors.isEmpty());
        QCOMPARE(f.data.read("ErrLog.txt").count("template waits for the sync server"), 1);
    }

    void formattingInTheNoteNeverSavesTheDay()
    {
        MainWindowFixture f(kThursday, PlanWith(kKey, "<p>day</p>", "<p>n</p>"));
        f.main->ShowNote();
        // Bolding all of the note is a real format change, but it is made only in the note editor.
        // The day page must show no unsaved edit and send no SET_DAY.
        SelectAll(NoteEditor(f));
        NoteEditor(f).Bold();
        Tick(f);
        QVERIFY(Requests(f, "SET_DAY").isEmpty());
        QVERIFY(!f.main->view().dayPage()->HasUnsavedEdit());
    }

    void unreachableServerIsRetriedEveryTickAndTypingStillSaved()
    {
        MainWindowFixture f(kThursday);
        // Each tick while unreachable asks the fake client to reconnect: two ticks give two
        // reconnects.
        f.sync->connected = false;
        Tick(f);
        Tick(f);
        QCOMPARE(f.sync->reconnects, 2);
        // The typing still reaches the local file at the tick.
        QTest::keyClicks(&DayEditor(f), "offline");
        Tick(f);
        QVERIFY(StoredInFile(f, kKey).contains("offline"));
        QVERIFY(f.errors.isEmpty()); // the tick never shows a box
    }

    // A store of an older release is converted at the first tick with a
    // connection, and every converted text goes through the window's client,
    // whatever client that is.
    void olderStoreIsSentThroughTheClientAtTheFirstConnectedTick()
    {
        // A ver other than HTML marks an older store, which a tick converts.
        MainWindowFixture f(kThursday, "{\"ver\":\"1\",\"note\":\"old note\",\"template\":"
                                       "\"old tmpl\",\"01.01.2025\":\"old day\"}");
        f.sync->connected = false;
        // While unreachable nothing is sent and ver is not yet HTML.
        Tick(f);
        QVERIFY(Requests(f, "SET_").isEmpty());
        QVERIFY(f.main->store().text("ver") != QStringLiteral("HTML"));
        f.sync->connected = true;
        // The first connected tick sends the note, then the template, then the day, in that order,
        // and marks the store HTML.
        Tick(f);
        QCOMPARE(Requests(f, "SET_"), QStringList({"SET_NOTE|old note", "SET_TEMPLATE|old tmpl",
                                                   "SET_DAY 01.01.2025|old day"}));
        QCOMPARE(f.main->store().text("ver"), QStringLiteral("HTML"));
    }

    void showBlocksTogglesTheSettingAndPutsThePictureBack()
    {
        MainWindowFixture f(kThursday);
        f.data.write("WppOld.bmp", "BM");
        QStringList restored;
        // Records each path that the restoreUserWallpaper signal carries.
        connect(f.main.get(), &dw::MainWindow::restoreUserWallpaper, this,
                [&](const QString& path) { restored << path; });
        // The starting value is read from the settings, so the test holds whichever way the
        // setting starts.
        const bool first = f.main->settings().ShowBloks();
        f.main->ShowBlocks();
        QCOMPARE(f.main->settings().ShowBloks(), !first);
        // A PlannerSettings read straight from Config.ini shows the toggle was written to disk.
        QCOMPARE(dw::PlannerSettings(f.data.file("Config.ini")).ShowBloks(), !first);
        // The signal fires only when the setting turns from on to off. That happens on the first
        // toggle if it started on, otherwise on the second, so two toggles always give one signal.
        QCOMPARE(restored.size(), first ? 1 : 0);
        f.main->ShowBlocks();
        QCOMPARE(f.main->settings().ShowBloks(), first);
        QCOMPARE(restored.size(), 1);
    }

    void exitStoresWhatWasTypedSinceTheLastTick()
    {
        MainWindowFixture f(kThursday);
        // The typing is done with no tick afterwards, into a day that starts empty.
        QTest::keyClicks(&DayEditor(f), "last words");
        // ExitPlanner stores the pending edit itself.
        f.main->ExitPlanner();
        QVERIFY(StoredInFile(f, kKey).contains("last words"));
    }

    // "Экспорт" from the tray menu writes the page and the JSON; a file that
    // cannot be written is a message and an error-log line.
    void exportWritesThePageAndTheJson()
    {
        MainWindowFixture f(kThursday);
        f.main->store().storeText(QStringLiteral("note"),
                                  QStringLiteral("<p>заметка к экспорту</p>"));
        QTemporaryDir out;
        // The export writes plan.json next to the page. Its note member holds the stored text, and
        // the page contains that text as well.
        QVERIFY(f.main->ExportPlanTo(out.filePath("plan.html")));
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
        const dw::Json exported = PlanStore::ReadDocument(out.filePath("plan.json"));
        QCOMPARE(QString::fromStdString(exported.at("note").get<std::string>()),
                 QStringLiteral("<p>заметка к экспорту</p>"));
        QFile page(out.filePath("plan.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains(QStringLiteral("заметка к экспорту").toUtf8()));

        // A path inside a folder that does not exist: ExportPlanTo returns false, shows one
        // message naming the folder and logs an ExportPlan line.
        QVERIFY(!f.main->ExportPlanTo(out.filePath("missing/plan.html")));
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors.constFirst().contains(out.filePath("missing")),
                 qPrintable(f.errors.constFirst()));
        QVERIFY(QString::fromUtf8(f.data.read("ErrLog.txt")).contains("ExportPlan: "));
    }
};

// QTEST_MAIN supplies main with a QApplication, which the widgets and the clipboard used here
// need.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
