/*
 * Drives OptionsPage over a private temporary data folder that holds a new Config.ini and a
 * default Data.json. A WallpaperService draws onto a FakeDesktopWallpaper, and a WallpaperRotation
 * runs on a timer the test owns. makeFrame wires every Services callback to answer from or record
 * into the test's fields, or to forward to the rotation or the service, so the checks read what
 * the page asked of the outside without touching the system. init rebuilds all of this before each
 * slot with the Clock pinned to Now, and cleanup waits for any composition before tearing down.
 * The slots cover captions, key-field typing, loading bad config values, saving on OK through
 * btCloseClick, the picture library, hotkeys, autostart, the sync fields and the block and opacity
 * redraws.
 */
#include "../wallpaper/FakeDesktopWallpaper.h"
#include "TempDataFolder.h"
#include "WidgetLookup.h"
#include "common/Clock.h"
#include "common/DwError.h"
#include "editors/CommandGuard.h"
#include "options/OptionControls.h"
#include "options/OptionsPage.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "wallpaper/CompositionInput.h"
#include "wallpaper/WallpaperFiles.h"
#include "wallpaper/WallpaperRotation.h"
#include "wallpaper/WallpaperService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QtTest>

using namespace dw;
using dw::platform::HotkeyAction;
using dw::platform::HotkeyBinding;
using dw::test::Child;
using dw::test::FakeDesktopWallpaper;
using dw::test::TempDataFolder;

namespace {

// init pins Clock to this moment, so saved rotation times can be compared with exact offsets from
// it.
const QDateTime Now(QDate(2026, 3, 10), QTime(12, 0));

// The key fields of the global hotkeys; each has its label, "lb" and its name.
const char* const kGlobalKeyFields[] = {"edHKmain", "edHKnote", "edHKtemplate", "edHK_block",
                                        "edHK_Editor"};

// QVERIFY in a void helper only returns from the helper; QtTest still marks the calling test as
// failed.
void WritePicture(const QString& path)
{
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QVERIFY(image.save(path));
}

} // namespace

// The options page over a private data folder, with its outside calls
// recorded and the desktop a fake one that keeps what it was given.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test slot and builds everything afresh, so no slot sees another's files,
    // recorded calls or settings.
    void init();
    // Runs after each test slot and tears down in roughly the reverse order of building.
    void cleanup();

    void tabsAndCaptions();
    void keyFieldTyping_data();
    void keyFieldTyping();
    void loadWithBadValues_data();
    void loadWithBadValues();
    void loadSelectsTheCurrentPicture_data();
    void loadSelectsTheCurrentPicture();
    void okSavesEveryValueInOneWrite();
    void okSavesNothingWhenAValueIsWrong_data();
    void okSavesNothingWhenAValueIsWrong();
    void emptyKeyFieldKeepsTheStoredKey();
    void hotkeySwitchGreysTheGlobalFields();
    void okRegistersOrFreesTheHotkeys();
    void okMakesTheAutostartFollowTheCheckBox();
    void blocksOffPutsTheUsersPictureBack();
    void blocksOnComposeWithinOneTick();
    void opacityToggleRecomposesAtTheNewOpacity_data();
    void opacityToggleRecomposesAtTheNewOpacity();
    void okWithNeverSwitchesTheRotationOff_data();
    void okWithNeverSwitchesTheRotationOff();
    void addDeleteApplyAndPreview();
    void addFailureIsShown();
    void deleteAsksFirst();
    void logButtonOpensTheLog();
    void syncServerFieldsLoadSaveAndTell();
    void buttonFeedback();

private:
    // Builds a new WallpaperRotation and an OptionsPage whose Services callbacks only record into
    // the fields below or forward to the rotation and the service.
    std::unique_ptr<OptionsPage> makeFrame();
    // Reads ErrLog.txt from the private data folder, where logged errors end up.
    QString log() const { return QString::fromUtf8(m_data->read(QStringLiteral("ErrLog.txt"))); }
    // The wallpaper library folder inside the data folder; the page and the rotation each get a
    // WallpaperLibrary over it.
    QString library() const { return m_data->file(QStringLiteral("Wpp")); }
    // Replaces or appends one name=value line in Config.ini and then reads the settings again.
    void writeConfigLine(const QString& name, const QString& value);
    // One tick of the redraw timer, waited for to its end.
    bool composeOneTick();

    std::unique_ptr<TempDataFolder> m_data;
    std::unique_ptr<PlannerSettings> m_settings;
    std::unique_ptr<PlanStore> m_store;
    // Shared because WallpaperService gets the same pointer, so the test can read what the service
    // put on the fake desktop.
    std::shared_ptr<FakeDesktopWallpaper> m_desktop;
    std::unique_ptr<WallpaperService> m_service;
    // Passed to WallpaperRotation; okWithNeverSwitchesTheRotationOff starts it and then checks
    // whether OK left it running.
    QTimer m_rotationTimer;
    // Rebuilt by every makeFrame call; the interval and picture callbacks reach it.
    std::unique_ptr<WallpaperRotation> m_rotation;

    // What the page asked of the outside.
    QStringList m_messages;
    // One entry per registerHotkeys call, holding the whole list it was given, so size() counts
    // registrations.
    QList<QList<HotkeyBinding>> m_registered;
    int m_unregistered = 0;
    int m_closed = 0;
    int m_logsOpened = 0;
    QStringList m_questions;
    // What confirm answers; it is true unless a test sets it otherwise.
    bool m_answer = true;
    QString m_chosenPicture;
    // Returned by registerHotkeys; a non-empty list is what the page shows in its problem label.
    QStringList m_hotkeyProblems;
    QList<bool> m_autostart;
    // Returned by autostart; non-empty text reaches the user as a message.
    QString m_autostartProblem;
    QString m_chosenAuthorityFile;
    // Counts syncServerChanged calls; the checks expect one per OK that changed a sync field.
    int m_syncServerChanges = 0;
};

void TestOptions::init()
{
    // Pinned before the new Config.ini is written, so any time the file holds is derived from Now.
    Clock::pin(Now);
    m_data = std::make_unique<TempDataFolder>();
    // The settings file is written before PlannerSettings is built, so that object reads the new
    // file's values, such as an interval index of 4 and autostart on.
    PlannerSettings::WriteNewFile(m_data->file(QStringLiteral("Config.ini")), Now);
    m_settings = std::make_unique<PlannerSettings>();
    PlanStore::WriteDefaultDocument(m_data->file(QStringLiteral("Data.json")));
    m_store = std::make_unique<PlanStore>(m_data->file(QStringLiteral("Data.json")));
    m_desktop = std::make_shared<FakeDesktopWallpaper>();
    m_service = std::make_unique<WallpaperService>(m_desktop, m_data->folder());
    // The service draws from this store; loadDrawing below fills its drawing state from the
    // settings.
    m_service->drawFrom(*m_store);
    m_messages.clear();
    m_registered.clear();
    // The recorded calls are cleared here because one fixture object serves all slots.
    m_unregistered = m_closed = m_logsOpened = 0;
    m_questions.clear();
    m_answer = true;
    m_chosenPicture.clear();
    m_hotkeyProblems.clear();
    m_autostart.clear();
    m_autostartProblem.clear();
    m_chosenAuthorityFile.clear();
    m_syncServerChanges = 0;
    m_service->loadDrawing(*m_settings);
    // Command errors go into the same m_messages list as the page's message callback, so one count
    // covers both routes.
    SetCommandErrorReporter(
        [this](QWidget*, const QString& message) { m_messages.append(message); });
}

void TestOptions::cleanup()
{
    // Otherwise a composition still running could outlive the service and the data folder it draws
    // into.
    m_service->waitForComposition();
    // The reporter captures this, so it is cleared before the recorded fields go away.
    SetCommandErrorReporter({});
    // The rotation was built over the settings, the timer and the service, so it goes first; the
    // data folder goes last, and nothing still open points into it.
    m_rotation.reset();
    m_service.reset();
    m_store.reset();
    m_settings.reset();
    m_data.reset();
    Clock::reset();
}

std::unique_ptr<OptionsPage> TestOptions::makeFrame()
{
    // Replaces any rotation left from an earlier makeFrame call in the same test.
    m_rotation = std::make_unique<WallpaperRotation>(*m_settings, m_rotationTimer,
                                                     WallpaperLibrary(library()), *m_service);
    OptionsPage::Services services;
    services.choosePicture = [this](QWidget*) { return m_chosenPicture; };
    services.confirm = [this](const QString& title, const QString& text) {
        m_questions << title + QLatin1Char('|') + text;
        return m_answer;
    };
    services.message = [this](const QString& text) { m_messages << text; };
    services.openLog = [this] { ++m_logsOpened; };
    services.registerHotkeys = [this](const QList<HotkeyBinding>& keys) {
        m_registered.append(keys);
        return m_hotkeyProblems;
    };
    services.unregisterHotkeys = [this] { ++m_unregistered; };
    services.autostart = [this](bool on) {
        m_autostart << on;
        return m_autostartProblem;
    };
    // Interval changes reach the rotation at once, which is how OK can stop or restart
    // m_rotationTimer.
    services.intervalChanged = [this] { m_rotation->ApplyInterval(); };
    services.closed = [this] { ++m_closed; };
    services.restoreUserWallpaper = [this] { m_service->RestoreUserWallpaper(); };
    services.setWallpaper = [this](const QString& path) { m_rotation->ApplyPicture(path); };
    // Rereads the drawing from the settings after OK, so drawing() follows the saved values
    // without another tick.
    services.drawingChanged = [this] { m_service->loadDrawing(*m_settings); };
    services.chooseAuthorityFile = [this](QWidget*) { return m_chosenAuthorityFile; };
    services.syncServerChanged = [this] { ++m_syncServerChanges; };
    return std::make_unique<OptionsPage>(*m_settings, WallpaperLibrary(library()),
                                         std::move(services));
}

void TestOptions::writeConfigLine(const QString& name, const QString& value)
{
    // The text is split on CRLF with empty parts skipped, which drops the empty piece after the
    // last CRLF; the join below adds the CRLF back.
    QString text = QString::fromUtf8(m_data->read(QStringLiteral("Config.ini")));
    QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    bool found = false;
    // Every line starting with name= is replaced, and if none does, a line is appended; for
    // example, FontSize and 20 give FontSize=20.
    for (QString& l : lines)
        if (l.startsWith(name + QLatin1Char('='))) {
            l = name + QLatin1Char('=') + value;
            found = true;
        }
    if (!found)
        lines << name + QLatin1Char('=') + value;
    m_data->write(QStringLiteral("Config.ini"),
                  (lines.join(QStringLiteral("\r\n")) + "\r\n").toUtf8());
    // A fresh PlannerSettings reads the rewritten file, so a page built after this call sees the
    // new value.
    m_settings = std::make_unique<PlannerSettings>();
}

bool TestOptions::composeOneTick()
{
    // compose reports whether a composition started; the wait runs either way, so the desktop
    // shows the result before the caller checks it.
    const bool started = m_service->compose();
    m_service->waitForComposition();
    return started;
}

// Checks the fixed sizes, the three tab captions and the interval list against
// RotationIntervalCaptions, and that the font controls are hidden and the italic key field is
// disabled.
void TestOptions::tabsAndCaptions()
{
    auto frame = makeFrame();
    QCOMPARE(frame->size(), QSize(500, 445));
    const auto* tabs = Child<QTabWidget>(*frame, "PageControl");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Управление обоями"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Горячие клавиши"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Общие"));
    QCOMPARE(Child<QCheckBox>(*frame, "cbAutorun")->text(),
             QStringLiteral("Автозапуск при входе в систему"));
    QCOMPARE(Child<QLabel>(*frame, "lbedHKnote")->text(),
             QStringLiteral("Вызов \"Заметки\" Ctrl +"));
    QCOMPARE(Child<QLabel>(*frame, "imgPreview")->size(), QSize(238, 129));
    const auto* intervalBox = Child<QComboBox>(*frame, "cbWppTime");
    QStringList intervals;
    for (int i = 0; i < intervalBox->count(); ++i)
        intervals << intervalBox->itemText(i);
    QCOMPARE(intervals, RotationIntervalCaptions());
    QVERIFY(!Child<QComboBox>(*frame, "cbFonts")->isVisibleTo(frame.get()));
    QVERIFY(!Child<QComboBox>(*frame, "cbFontSize")->isVisibleTo(frame.get()));
    QVERIFY(!Child<HotKeyEdit>(*frame, "edHKItalic")->isEnabled());
}

// A key field keeps at most one upper-case letter or digit: a new letter or digit replaces the old
// one, other characters leave it unchanged and Backspace empties it.
void TestOptions::keyFieldTyping_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed"); // one key: a character, or "BS" for Backspace
    QTest::addColumn<QString>("after");
    QTest::newRow("letter upper-cased") << ""
                                        << "q"
                                        << "Q";
    QTest::newRow("digit replaces a letter") << "Q"
                                             << "5"
                                             << "5";
    QTest::newRow("letter replaces a digit") << "5"
                                             << "z"
                                             << "Z";
    QTest::newRow("punctuation ignored") << "Q"
                                         << ","
                                         << "Q";
    QTest::newRow("space ignored") << "7"
                                   << " "
                                   << "7";
    QTest::newRow("Cyrillic ignored") << "7"
                                      << "ж"
                                      << "7";
    QTest::newRow("backspace empties") << "Q"
                                       << "BS"
                                       << "";
    QTest::newRow("backspace on empty") << ""
                                        << "BS"
                                        << "";
}

void TestOptions::keyFieldTyping()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    auto frame = makeFrame();
    // A global key field and an editor key field must behave the same.
    for (HotKeyEdit* field :
         {Child<HotKeyEdit>(*frame, "edHKnote"), Child<HotKeyEdit>(*frame, "edHKBold")}) {
        field->setText(before);
        if (typed == "BS") {
            QTest::keyClick(field, Qt::Key_Backspace);
        } else {
            // As the keyboard sends it, also for letters QTest cannot type.
            QKeyEvent press(QEvent::KeyPress, typed[0].toUpper().unicode(), Qt::NoModifier, typed);
            QCoreApplication::sendEvent(field, &press);
        }
        QCOMPARE(field->text(), after);
    }
    // Text set another way (a paste) shows upper-case too.
    auto* mainKey = Child<HotKeyEdit>(*frame, "edHKmain");
    // setText upper-cases as well, not only typing.
    mainKey->setText(QStringLiteral("k"));
    QCOMPARE(mainKey->text(), QStringLiteral("K"));
}

// Each row writes one bad or edge value into Config.ini and names the control and what it must
// show. Font sizes are held to 8..14, so 20 shows 14, while 3 or an unreadable size shows 8.
// Intervals outside the list fall back to one caption, and 2 shows its own. Only 255 leaves the
// opacity box unchecked, and an unreadable hotkey switch loads as on.
void TestOptions::loadWithBadValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown");
    QTest::newRow("size above the list") << "FontSize"
                                         << "20"
                                         << "cbFontSize"
                                         << "14";
    QTest::newRow("size below the list") << "FontSize"
                                         << "3"
                                         << "cbFontSize"
                                         << "8";
    QTest::newRow("size malformed") << "FontSize"
                                    << "big"
                                    << "cbFontSize"
                                    << "8";
    QTest::newRow("interval outside") << "WppToChange"
                                      << "9"
                                      << "cbWppTime"
                                      << "Никогда";
    QTest::newRow("interval negative") << "WppToChange"
                                       << "-1"
                                       << "cbWppTime"
                                       << "Никогда";
    QTest::newRow("interval inside") << "WppToChange"
                                     << "2"
                                     << "cbWppTime"
                                     << "Еженедельно";
    QTest::newRow("font not installed") << "Font"
                                        << "No Such Font Family"
                                        << "cbFonts"
                                        << "No Such Font Family";
    QTest::newRow("opaque") << "ALPHABLEND_VALUE"
                            << "255"
                            << "cbAlphaBlend"
                            << "unchecked";
    QTest::newRow("any other opacity") << "ALPHABLEND_VALUE"
                                       << "200"
                                       << "cbAlphaBlend"
                                       << "checked";
    QTest::newRow("hotkeys off") << "UseHotKey"
                                 << "0"
                                 << "cbUseHotKey"
                                 << "unchecked";
    QTest::newRow("hotkeys unreadable") << "UseHotKey"
                                        << "maybe"
                                        << "cbUseHotKey"
                                        << "checked";
}

void TestOptions::loadWithBadValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    writeConfigLine(name, value);
    auto frame = makeFrame();
    // Tries a combo box first, then a check box; any other control name fails the row.
    if (auto* combo = frame->findChild<QComboBox*>(control))
        QCOMPARE(combo->currentText(), shown);
    else if (auto* box = frame->findChild<QCheckBox*>(control))
        QCOMPARE(box->isChecked() ? QStringLiteral("checked") : QStringLiteral("unchecked"), shown);
    else
        QFAIL("no such control");
    QVERIFY(m_messages.isEmpty());
    // OK saves what is shown: the settings file ends up valid.
    frame->btCloseClick();
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    const PlannerSettings saved;
    QVERIFY(saved.FontSize() >= 8 && saved.FontSize() <= 14);
    QVERIFY(saved.WppToChange() >= 0 && saved.WppToChange() <= 4);
    // A font that is not installed is shown and saved by its name, unchanged.
    if (name == "Font")
        QCOMPARE(saved.Font(), value);
}

void TestOptions::loadSelectsTheCurrentPicture_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("selected");
    QTest::newRow("second") << 1 << 1;
    QTest::newRow("beyond the list") << 3 << -1;
    QTest::newRow("negative") << -2 << -1;
}

// Five files are written, but only a.jpg, b.jpg and c.bmp are listed; d.JPG and e.png are left
// out. The stored index selects a row only if it lies inside that list: 1 selects b.jpg, while 3
// or -2 select nothing and leave the preview empty.
void TestOptions::loadSelectsTheCurrentPicture()
{
    QFETCH(int, current);
    QFETCH(int, selected);
    QVERIFY(QDir().mkpath(library()));
    for (const char* name : {"a.jpg", "b.jpg", "c.bmp", "d.JPG", "e.png"})
        WritePicture(QDir(library()).filePath(QLatin1String(name)));
    m_settings->SetWppCurIndex(current);
    auto frame = makeFrame();
    QCOMPARE(frame->libraryEntries(), QStringList({"a.jpg", "b.jpg", "c.bmp"}));
    QCOMPARE(Child<QListWidget>(*frame, "WppBox")->currentRow(), selected);
    QCOMPARE(Child<QLabel>(*frame, "imgPreview")->pixmap().isNull(), selected < 0);
}

// Changes many controls, presses OK once and reads the results back through a fresh
// PlannerSettings, then checks that the service's drawing state already follows.
void TestOptions::okSavesEveryValueInOneWrite()
{
    auto frame = makeFrame();
    Child<QComboBox>(*frame, "cbWppTime")->setCurrentIndex(1);
    Child<QCheckBox>(*frame, "cbWppRandom")->setChecked(true);
    Child<QComboBox>(*frame, "cbFontSize")->setCurrentText(QStringLiteral("12"));
    Child<QCheckBox>(*frame, "cbAutorun")->setChecked(false);
    Child<QCheckBox>(*frame, "cbHide")->setChecked(false);
    Child<QCheckBox>(*frame, "cbCheckUpdates")->setChecked(false);
    Child<QCheckBox>(*frame, "cbShowBloks")->setChecked(false);
    Child<QCheckBox>(*frame, "cbAlphaBlend")->setChecked(false);
    Child<HotKeyEdit>(*frame, "edHKnote")->setText(QStringLiteral("n"));
    Child<HotKeyEdit>(*frame, "edHKStrikeOut")->setText(QStringLiteral("x"));
    frame->btCloseClick();
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    QCOMPARE(m_closed, 1);
    const PlannerSettings saved;
    QCOMPARE(saved.WppToChange(), 1);
    // Interval index 1 sets the next change one day after the pinned Now.
    QCOMPARE(saved.WppDateToChange(), Now.addDays(1));
    QVERIFY(saved.WppRandom());
    QCOMPARE(saved.FontSize(), 12);
    QVERIFY(!saved.StartWithOS());
    QVERIFY(!saved.HideOnStart());
    QVERIFY(!saved.CheckUpdate());
    QVERIFY(!saved.ShowBloks());
    // An unchecked opacity box saves 255.
    QCOMPARE(saved.ALPHABLEND_VALUE(), 255);
    // A key typed in lower case is saved in upper case.
    QCOMPARE(saved.HotKeyNote(), QChar(u'N'));
    QCOMPARE(saved.HotKeyStrikeOut(), QChar(u'X'));
    // The font was not touched, so it keeps the value from the new settings file.
    QCOMPARE(saved.Font(), QStringLiteral("Tahoma"));
    // The drawing state follows at once.
    QCOMPARE(m_service->drawing().titleFontSize, 12);
    QVERIFY(!m_service->blocksShown());
    QCOMPARE(m_service->drawing().blockAlpha, 255);
}

void TestOptions::okSavesNothingWhenAValueIsWrong_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("size drop-down without a size") << "size";
    QTest::newRow("settings file cannot be replaced") << "file";
    QTest::newRow("sync address in the clear to another computer") << "address";
    QTest::newRow("sync address with a path") << "path";
    QTest::newRow("authority file missing") << "authorities";
    QTest::newRow("authority file without a certificate") << "not PEM";
}

// Each fault must make OK show exactly one message and keep the page open. It must register no
// hotkeys, fire no sync change and leave the blocks shown. Both the in-memory settings and the
// bytes of Config.ini must stay as they were, even though other controls were changed too.
void TestOptions::okSavesNothingWhenAValueIsWrong()
{
    QFETCH(QString, fault);
    auto frame = makeFrame();
    const QByteArray before = m_data->read(QStringLiteral("Config.ini"));
    Child<QComboBox>(*frame, "cbWppTime")->setCurrentIndex(0);
    Child<QCheckBox>(*frame, "cbWppRandom")->setChecked(true);
    Child<QCheckBox>(*frame, "cbShowBloks")->setChecked(false);
    Child<HotKeyEdit>(*frame, "edHKmain")->setText(QStringLiteral("M"));
    const QString config = m_data->file(QStringLiteral("Config.ini"));
    if (fault == "size") {
        // Index -1 leaves the size drop-down with no size.
        Child<QComboBox>(*frame, "cbFontSize")->setCurrentIndex(-1);
    } else if (fault == "address") {
        // The address row uses an unencrypted scheme to a remote host, and the path row an
        // encrypted address with a path; both messages must contain the caption of the address
        // field.
        Child<QLineEdit>(*frame, "edSyncServer")->setText("ws://sync.example.org:3000");
    } else if (fault == "path") {
        Child<QLineEdit>(*frame, "edSyncServer")->setText("wss://sync.example.org:3000/x");
    } else if (fault == "authorities") {
        // A missing file, and a file that holds no certificate (Data.json), must each produce a
        // message with the caption of the certificate field.
        Child<QLineEdit>(*frame, "edSyncCaFile")->setText(m_data->file("missing.pem"));
    } else if (fault == "not PEM") {
        Child<QLineEdit>(*frame, "edSyncCaFile")->setText(m_data->file("Data.json"));
    } else {
        // A folder in the file's place makes the replacement fail, even for root.
        QVERIFY(QFile::remove(config));
        QVERIFY(QDir().mkdir(config));
    }
    Child<OptionButton>(*frame, "btClose")->clicked();
    QCOMPARE(m_messages.size(), 1);
    if (fault == "address" || fault == "path")
        QVERIFY2(m_messages.constFirst().contains("Адрес сервера синхронизации"),
                 qPrintable(m_messages.constFirst()));
    if (fault == "authorities" || fault == "not PEM")
        QVERIFY2(m_messages.constFirst().contains("Сертификаты сервера синхронизации"),
                 qPrintable(m_messages.constFirst()));
    QCOMPARE(m_syncServerChanges, 0);
    QCOMPARE(m_closed, 0); // the page stays open
    QVERIFY(m_registered.isEmpty());
    QVERIFY(m_service->blocksShown());
    // This is still the stored main key, not the typed M, and WppToChange keeps the 4 from the new
    // settings file.
    QCOMPARE(m_settings->HotKeyMain(), QChar(u'0'));
    QVERIFY(!m_settings->WppRandom());
    QCOMPARE(m_settings->WppToChange(), 4);
    if (fault == "file") {
        // The folder is removed and the saved bytes are written back, so the comparison below
        // reads a file again.
        QVERIFY(QDir().rmdir(config));
        m_data->write(QStringLiteral("Config.ini"), before);
    }
    QCOMPARE(m_data->read(QStringLiteral("Config.ini")), before);
}

// An emptied key field keeps the stored key rather than saving nothing: the template key stays 8
// and bold stays B, while the block field, typed b, is saved and registered as B.
void TestOptions::emptyKeyFieldKeepsTheStoredKey()
{
    auto frame = makeFrame();
    auto* templateKey = Child<HotKeyEdit>(*frame, "edHKtemplate");
    QCOMPARE(templateKey->text(), QStringLiteral("8"));
    QTest::keyClick(templateKey, Qt::Key_Backspace);
    QTest::keyClick(Child<HotKeyEdit>(*frame, "edHKBold"), Qt::Key_Backspace);
    QTest::keyClicks(Child<HotKeyEdit>(*frame, "edHK_block"), QStringLiteral("b"));
    frame->btCloseClick();
    QCOMPARE(m_settings->HotKeyTemplate(), QChar(u'8'));
    QCOMPARE(m_settings->HotKeyBold(), QChar(u'B'));
    QCOMPARE(m_settings->HotKeyBlock(), QChar(u'B'));
    QCOMPARE(m_registered.size(), 1);
    // Positions in the registered list follow kGlobalKeyFields: index 2 holds the template key and
    // index 3 the block key with its ToggleBlocks action.
    QCOMPARE(m_registered[0].at(2).key, QChar(u'8'));
    QCOMPARE(m_registered[0].at(3).key, QChar(u'B'));
    QCOMPARE(m_registered[0].at(3).action, HotkeyAction::ToggleBlocks);
}

// Clearing the hotkey switch disables the five global key fields and their labels. The bold and
// strike-out editor fields stay enabled, italic stays disabled either way, and checking the switch
// again re-enables the global fields.
void TestOptions::hotkeySwitchGreysTheGlobalFields()
{
    auto frame = makeFrame();
    QList<QWidget*> global;
    QList<QLabel*> globalLabels;
    for (const char* name : kGlobalKeyFields) {
        global << Child<HotKeyEdit>(*frame, name);
        globalLabels << Child<QLabel>(*frame, QStringLiteral("lb") + QLatin1String(name));
    }
    auto* useHotkeys = Child<QCheckBox>(*frame, "cbUseHotKey");
    for (QWidget* w : global)
        QVERIFY(w->isEnabled());
    QTest::mouseClick(useHotkeys, Qt::LeftButton);
    QVERIFY(!useHotkeys->isChecked());
    for (QWidget* w : global)
        QVERIFY(!w->isEnabled());
    for (QLabel* label : globalLabels)
        QVERIFY(!label->isEnabled());
    QVERIFY(Child<HotKeyEdit>(*frame, "edHKBold")->isEnabled());
    QVERIFY(Child<HotKeyEdit>(*frame, "edHKStrikeOut")->isEnabled());
    QVERIFY(!Child<HotKeyEdit>(*frame, "edHKItalic")->isEnabled());
    QTest::mouseClick(useHotkeys, Qt::LeftButton);
    for (QWidget* w : global)
        QVERIFY(w->isEnabled());
}

// The problem list returned by registration is shown in lbHotKeyProblems. Switching hotkeys off
// frees them once without registering and hides the label; switching them back on registers again.
void TestOptions::okRegistersOrFreesTheHotkeys()
{
    auto frame = makeFrame();
    m_hotkeyProblems = {QStringLiteral("Ctrl+9: занята другой программой")};
    frame->btCloseClick();
    QCOMPARE(m_registered.size(), 1);
    // All five global keys go in one call, and the one at index 1 is 9.
    QCOMPARE(m_registered[0].size(), 5);
    QCOMPARE(m_registered[0].at(1).key, QChar(u'9'));
    // The user learns which combination did not work.
    const auto* problems = Child<QLabel>(*frame, "lbHotKeyProblems");
    QVERIFY(!problems->isHidden());
    QVERIFY(problems->text().contains(QStringLiteral("Ctrl+9: занята")));

    auto* useHotkeys = Child<QCheckBox>(*frame, "cbUseHotKey");
    useHotkeys->setChecked(false);
    frame->btCloseClick();
    QCOMPARE(m_unregistered, 1);
    QCOMPARE(m_registered.size(), 1);
    QVERIFY(!m_settings->UseHotKey());
    QVERIFY(problems->isHidden());

    useHotkeys->setChecked(true);
    m_hotkeyProblems.clear();
    frame->btCloseClick();
    QCOMPARE(m_registered.size(), 2);
    QVERIFY(problems->isHidden());
}

// Each OK here passes the check box's state to the autostart callback. A returned problem becomes
// one message that contains it, and StartWithOS is saved all the same.
void TestOptions::okMakesTheAutostartFollowTheCheckBox()
{
    auto frame = makeFrame();
    auto* autorun = Child<QCheckBox>(*frame, "cbAutorun");
    QVERIFY(autorun->isChecked()); // "StartWithOS=true" of a new file
    autorun->setChecked(false);
    frame->btCloseClick();
    autorun->setChecked(true);
    frame->btCloseClick();
    QCOMPARE(m_autostart, (QList<bool>{false, true}));
    QVERIFY(m_messages.isEmpty());

    // A failure reaches the user; the setting is saved all the same.
    m_autostartProblem = QStringLiteral("cannot remove the autostart entry /x: denied");
    autorun->setChecked(false);
    frame->btCloseClick();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(m_autostartProblem), qPrintable(m_messages[0]));
    QVERIFY(!m_settings->StartWithOS());
}

// The user's picture is the WppOldName file. After a composition has put a composed picture on the
// desktop, switching blocks off and pressing OK shows the user's picture again and stops further
// compositions.
void TestOptions::blocksOffPutsTheUsersPictureBack()
{
    const QString wppOld = m_data->file(QLatin1String(WppOldName));
    WritePicture(wppOld);
    QVERIFY(composeOneTick());
    QVERIFY(IsComposedPicture(m_desktop->current()));
    auto frame = makeFrame();
    Child<QCheckBox>(*frame, "cbShowBloks")->setChecked(false);
    frame->btCloseClick();
    QCOMPARE(m_desktop->current(), wppOld);
    // No further composition.
    QVERIFY(!composeOneTick());
    QCOMPARE(m_desktop->current(), wppOld);
}

// Switching blocks on sets no picture at OK; the composed picture comes with the next tick.
void TestOptions::blocksOnComposeWithinOneTick()
{
    const QString wppOld = m_data->file(QLatin1String(WppOldName));
    WritePicture(wppOld);
    m_settings->SetShowBloks(false);
    // Reloaded so that the service's drawing state matches blocks off before the page is built.
    m_service->loadDrawing(*m_settings);
    m_desktop->show(wppOld);
    auto frame = makeFrame();
    auto* showBlocks = Child<QCheckBox>(*frame, "cbShowBloks");
    QVERIFY(!showBlocks->isChecked());
    showBlocks->setChecked(true);
    const int setBefore = int(m_desktop->setPictures().size());
    frame->btCloseClick();
    QCOMPARE(int(m_desktop->setPictures().size()), setBefore); // nothing put back
    QVERIFY(composeOneTick());
    QVERIFY2(IsComposedPicture(m_desktop->current()), qPrintable(m_desktop->current()));
}

void TestOptions::opacityToggleRecomposesAtTheNewOpacity_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("after");
    QTest::newRow("transparent to opaque") << 125 << 255;
    QTest::newRow("opaque to transparent") << 255 << 125;
}

// Toggling the opacity box and pressing OK stores the other opacity, puts the user's picture back
// and marks the background for a rebuild, so the next composition uses the new value. For example,
// a stored 125 becomes 255 once the box is cleared.
void TestOptions::opacityToggleRecomposesAtTheNewOpacity()
{
    QFETCH(int, stored);
    QFETCH(int, after);
    const QString wppOld = m_data->file(QLatin1String(WppOldName));
    WritePicture(wppOld);
    m_settings->SetALPHABLEND_VALUE(stored);
    m_service->loadDrawing(*m_settings);
    QVERIFY(composeOneTick());
    auto frame = makeFrame();
    auto* transparent = Child<QCheckBox>(*frame, "cbAlphaBlend");
    transparent->setChecked(!transparent->isChecked());
    frame->btCloseClick();
    QCOMPARE(m_settings->ALPHABLEND_VALUE(), after);
    QCOMPARE(m_service->drawing().blockAlpha, after);
    // The user's picture is back, so the next composition rebuilds the panels.
    QCOMPARE(m_desktop->current(), wppOld);
    QVERIFY(m_service->access().NeedsBackgroundRebuild());
    // The input the next composition would take already carries the new opacity.
    QCOMPARE(TakeCompositionInput(*m_store, m_service->drawing(), m_data->folder()).blockAlpha,
             after);
    QVERIFY(composeOneTick());
    QVERIFY(IsComposedPicture(m_desktop->current()));

    // OK again without a change leaves the composed picture on the desktop.
    frame->LoadSettings();
    frame->btCloseClick();
    QVERIFY(IsComposedPicture(m_desktop->current()));
}

void TestOptions::okWithNeverSwitchesTheRotationOff_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("timerOn");
    QTest::newRow("never") << 4 << false;
    QTest::newRow("hourly") << 0 << true;
}

// Interval index 4 stops the timer at OK and index 0 leaves it running. Either way the next change
// time is counted from the clock at OK, 90 seconds after Now, not from Now.
void TestOptions::okWithNeverSwitchesTheRotationOff()
{
    QFETCH(int, index);
    QFETCH(bool, timerOn);
    auto frame = makeFrame();
    // Started here so the never row shows OK stopping a timer that is running.
    m_rotationTimer.start(60000);
    Child<QComboBox>(*frame, "cbWppTime")->setCurrentIndex(index);
    Clock::pin(Now.addSecs(90)); // OK restarts the interval from its own moment
    frame->btCloseClick();
    QCOMPARE(m_rotationTimer.isActive(), timerOn);
    QCOMPARE(m_settings->WppToChange(), index);
    QCOMPARE(m_settings->WppDateToChange(), NextRotation(Now.addSecs(90), RotationInterval(index)));
}

// A chosen picture is copied into the library, and an empty choice counts as cancelled. A click
// selects and previews the picture and saves its index, Apply puts the library copy on the
// desktop, and Delete asks first and then removes the file.
void TestOptions::addDeleteApplyAndPreview()
{
    QTemporaryDir elsewhere;
    m_chosenPicture = elsewhere.filePath(QStringLiteral("sea.jpg"));
    WritePicture(m_chosenPicture);
    auto frame = makeFrame();
    auto* pictures = Child<QListWidget>(*frame, "WppBox");
    auto* add = Child<OptionButton>(*frame, "btAdd");
    QCOMPARE(pictures->count(), 0);
    add->clicked();
    QCOMPARE(frame->libraryEntries(), QStringList{"sea.jpg"});
    QVERIFY(QFile::exists(QDir(library()).filePath(QStringLiteral("sea.jpg"))));

    m_chosenPicture.clear(); // cancelled
    add->clicked();
    QCOMPARE(pictures->count(), 1);

    pictures->setCurrentRow(0);
    // WppBoxClick scales the preview to the label's 238 by 129 and saves the index, which a fresh
    // PlannerSettings then reads as 0.
    frame->WppBoxClick();
    QCOMPARE(Child<QLabel>(*frame, "imgPreview")->pixmap().size(), QSize(238, 129));
    QCOMPARE(PlannerSettings().WppCurIndex(), 0);

    Child<OptionButton>(*frame, "btApply")->clicked();
    QCOMPARE(m_desktop->current(), QDir(library()).filePath(QStringLiteral("sea.jpg")));

    Child<OptionButton>(*frame, "btDell")->clicked();
    QCOMPARE(m_questions,
             QStringList{QStringLiteral("Удалить обои?|Файл будет удален из списка доступных")});
    QCOMPARE(pictures->count(), 0);
    QVERIFY(!QFile::exists(QDir(library()).filePath(QStringLiteral("sea.jpg"))));
    QVERIFY(m_messages.isEmpty());
}

void TestOptions::addFailureIsShown()
{
    // A file named Wpp sits where the library folder belongs, so adding fails; the user gets one
    // message and the log names btAddClick.
    m_data->write(QStringLiteral("Wpp"), "a file where the folder belongs");
    QTemporaryDir elsewhere;
    m_chosenPicture = elsewhere.filePath(QStringLiteral("sea.jpg"));
    WritePicture(m_chosenPicture);
    auto frame = makeFrame();
    Child<OptionButton>(*frame, "btAdd")->clicked();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(
        m_messages[0].startsWith(QStringLiteral("Невозможно создать папку для хранения обоев:\n")),
        qPrintable(m_messages[0]));
    QVERIFY(log().contains(QStringLiteral("btAddClick")));
}

// Delete with no row selected asks nothing. With a row selected and a no answer, it asks once and
// keeps the file.
void TestOptions::deleteAsksFirst()
{
    QVERIFY(QDir().mkpath(library()));
    WritePicture(QDir(library()).filePath(QStringLiteral("a.jpg")));
    auto frame = makeFrame();
    auto* pictures = Child<QListWidget>(*frame, "WppBox");
    auto* remove = Child<OptionButton>(*frame, "btDell");
    pictures->setCurrentRow(-1);
    remove->clicked(); // nothing selected: nothing asked, nothing deleted
    QVERIFY(m_questions.isEmpty());
    pictures->setCurrentRow(0);
    m_answer = false;
    remove->clicked();
    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(frame->libraryEntries(), QStringList{"a.jpg"});
}

// Checks the button's caption, and that a click reaches the openLog callback.
void TestOptions::logButtonOpensTheLog()
{
    auto frame = makeFrame();
    auto* openLog = Child<OptionButton>(*frame, "btLog");
    QCOMPARE(openLog->caption(), QStringLiteral("Просмотр лога"));
    QTest::mouseClick(openLog, Qt::LeftButton);
    QCOMPARE(m_logsOpened, 1);
}

// The sync fields load from Config.ini. The chooser fills the certificate field with native
// separators, and a cancelled choice leaves it as it was. OK trims the address, saves both fields
// and calls syncServerChanged; an OK with no change does not call it. Cleared fields save empty
// values and call it again.
void TestOptions::syncServerFieldsLoadSaveAndTell()
{
    writeConfigLine("SyncServer", "wss://old.example.org:4443");
    auto frame = makeFrame();
    auto* server = Child<QLineEdit>(*frame, "edSyncServer");
    auto* authorities = Child<QLineEdit>(*frame, "edSyncCaFile");
    QCOMPARE(server->text(), QStringLiteral("wss://old.example.org:4443"));
    QVERIFY(authorities->text().isEmpty());
    QCOMPARE(Child<QLabel>(*frame, "lbSyncServer")->buddy(), server);

    // The chooser fills the field; a cancelled one leaves it.
    m_chosenAuthorityFile = dw::test::fixturePath("test-authority.pem");
    Child<OptionButton>(*frame, "btSyncCaFile")->clicked();
    QCOMPARE(authorities->text(), QDir::toNativeSeparators(m_chosenAuthorityFile));
    m_chosenAuthorityFile.clear();
    Child<OptionButton>(*frame, "btSyncCaFile")->clicked();
    QCOMPARE(authorities->text(),
             QDir::toNativeSeparators(dw::test::fixturePath("test-authority.pem")));

    // The surrounding spaces are trimmed before the value is saved.
    server->setText("  wss://sync.example.org:4443 ");
    frame->btCloseClick();
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    const PlannerSettings saved;
    QCOMPARE(saved.SyncServer(), QStringLiteral("wss://sync.example.org:4443"));
    QCOMPARE(saved.SyncCaFile(),
             QDir::toNativeSeparators(dw::test::fixturePath("test-authority.pem")));
    QCOMPARE(m_syncServerChanges, 1);

    // OK without a change of either leaves the connection alone.
    frame->LoadSettings();
    frame->btCloseClick();
    QCOMPARE(m_syncServerChanges, 1);

    // Emptied fields go back to the build's address and the system's authorities.
    server->clear();
    authorities->clear();
    frame->btCloseClick();
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(PlannerSettings().SyncServer(), QString());
    QCOMPARE(PlannerSettings().SyncCaFile(), QString());
    QCOMPARE(m_syncServerChanges, 2);
}

// Hovering changes the caption colour and leaving restores it; pressing and releasing the mouse
// sets and clears the down state.
void TestOptions::buttonFeedback()
{
    auto frame = makeFrame();
    OptionButton* button = Child<OptionButton>(*frame, "btApply");
    const QColor face = button->captionColour();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    QVERIFY(button->captionColour() != face);
    QTest::mousePress(button, Qt::LeftButton);
    QVERIFY(button->isDown());
    QTest::mouseRelease(button, Qt::LeftButton);
    QVERIFY(!button->isDown());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    QCOMPARE(button->captionColour(), face);
}

QTEST_MAIN(TestOptions)
#include "TestOptions.moc"
