/*
 * Builds the fixed-size options window from three tabs of absolutely placed controls and fills it
 * from PlannerSettings. When OK is pressed, it checks and writes every setting in one batch, then
 * informs the rest of the planner through the optional Services callbacks. Each button and list
 * click runs its handler through runCommand. The tab builders must run before LoadSettings,
 * because loading writes into the controls they create. SetSettings validates the font size, the
 * sync address and the certificate file first and throws before anything is written if any of them
 * fails. The wallpaper buttons act on the library directly, and a list click stores the chosen row
 * immediately.
 */
#include "options/OptionsPage.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "editors/CommandGuard.h"
#include "editors/Look.h"
#include "logging/ErrLog.h"
#include "logwindow/LogPasswordDialog.h"
#include "options/OptionControls.h"
#include "settings/PlannerSettings.h"
#include "sync/SyncAddress.h"
#include "sync/SyncAuthorities.h"
#include "wallpaper/WallpaperRotation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>

namespace dw {
namespace {

// The page palette gives this colour to the Button role, which makes it the idle caption colour of
// every OptionButton on the page.
const QColor kButtonFace(240, 240, 240);

// Controls are placed by absolute geometry inside their parent, because no layout is used anywhere
// on the page.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption,
                        const QRect& place)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(place);
    return box;
}

GroupPanel* MakeGroup(QWidget* parent, const char* name, const QString& caption, const QRect& place)
{
    auto* group = new GroupPanel(caption, parent);
    group->setObjectName(QLatin1String(name));
    group->setGeometry(place);
    return group;
}

// Returns a null QChar for an empty field. SetSettings calls this only for fields that are not
// empty.
QChar FirstOf(const QLineEdit* field)
{
    return field->text().isEmpty() ? QChar() : field->text().at(0);
}

} // namespace

// Chosen at compile time, so the caption names the sign-in step of the platform being built for.
QString OptionsPage::AutorunCaption()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Автозапуск при старте Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Автозапуск при входе в macOS");
#else
    return QStringLiteral("Автозапуск при входе в систему");
#endif
}

OptionsPage::OptionsPage(PlannerSettings& settings, const WallpaperLibrary& library,
                         Services services, SyncLogWindow* logWindow, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_library(library), m_services(std::move(services)),
      m_logWindow(logWindow)
{
    // A height of 445 pixels holds the 405-pixel tab widget plus the OK button, which spans y 410
    // to 440.
    setObjectName(QStringLiteral("frOptions"));
    setFixedSize(500, 445);
    setFont(NamedFont(QStringLiteral("Tahoma"), 11));
    // The child OptionButtons inherit this palette: Button becomes their normal caption colour and
    // ToolTipText their hover colour.
    QPalette colours = palette();
    colours.setColor(QPalette::Button, kButtonFace);
    colours.setColor(QPalette::ToolTipText, Qt::black);
    setPalette(colours);

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl"));
    tabs->setGeometry(0, 0, 500, 405);
    // The tab pages are created without a parent; addTab reparents them to the tab widget, which
    // then owns them.
    auto* tsWallpapers = new QWidget;
    tsWallpapers->setObjectName(QStringLiteral("tsWallpapers"));
    auto* tsHotkeys = new QWidget;
    tsHotkeys->setObjectName(QStringLiteral("tsHotkeys"));
    auto* tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    tabs->addTab(tsWallpapers, QStringLiteral("Управление обоями"));
    tabs->addTab(tsHotkeys, QStringLiteral("Горячие клавиши"));
    tabs->addTab(tsGeneral, QStringLiteral("Общие"));
    buildWallpaperTab(tsWallpapers);
    buildHotkeyTab(tsHotkeys);
    buildGeneralTab(tsGeneral);

    auto* ok = new OptionButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btClose"));
    ok->setGeometry(440, 410, 50, 30);
    connect(ok, &OptionButton::clicked, this,
            [this] { runCommand("btCloseClick", &OptionsPage::btCloseClick); });

    // This call must come last, because every control it fills is created by the three builders
    // above.
    LoadSettings();
}

void OptionsPage::buildWallpaperTab(QWidget* tab)
{
    // The body of this group is 216 pixels high, which leaves a small margin under the 208-pixel
    // list.
    GroupPanel* list = MakeGroup(tab, "gbWpp", QStringLiteral("Обои"), {8, 8, 222, 236});
    m_pictureList = new QListWidget(list->body());
    m_pictureList->setObjectName(QStringLiteral("WppBox"));
    m_pictureList->setGeometry(4, 4, 214, 208);
    connect(m_pictureList, &QListWidget::itemClicked, this,
            [this] { runCommand("WppBoxClick", &OptionsPage::WppBoxClick); });

    GroupPanel* preview =
        MakeGroup(tab, "gbPreview", QStringLiteral("Предварительный просмотр"), {238, 8, 246, 157});
    m_preview = new QLabel(preview->body());
    m_preview->setObjectName(QStringLiteral("imgPreview"));
    // The label is sized to the library's preview size with scaled contents, so any image that
    // showPreview sets is stretched to that box.
    m_preview->setGeometry(4, 4, WallpaperLibrary::PreviewSize.width(),
                           WallpaperLibrary::PreviewSize.height());
    m_preview->setScaledContents(true);

    // Each entry holds the name passed to runCommand and the member function to run when the
    // button is clicked.
    struct Button
    {
        const char* name;
        QString caption;
        const char* command;
        void (OptionsPage::*handler)();
    };
    const Button buttons[] = {
        {"btAdd", QStringLiteral("Добавить"), "btAddClick", &OptionsPage::btAddClick},
        {"btDell", QStringLiteral("Удалить"), "btDellClick", &OptionsPage::btDellClick},
        {"btApply", QStringLiteral("Применить"), "btApplyClick", &OptionsPage::btApplyClick},
    };
    int left = 8;
    for (const Button& b : buttons) {
        auto* button = new OptionButton(b.caption, tab);
        button->setObjectName(QLatin1String(b.name));
        button->setGeometry(left, 250, 70, 26);
        // These values are copied into locals so the lambda captures the name pointer and the
        // member pointer by value, rather than a reference to the loop variable.
        const char* command = b.command;
        auto handler = b.handler;
        connect(button, &OptionButton::clicked, this,
                [this, command, handler] { runCommand(command, handler); });
        // Each button is 70 pixels wide with a 6-pixel gap, so the left edges fall at 8, 84 and
        // 160.
        left += 76;
    }

    GroupPanel* blocks =
        MakeGroup(tab, "gbBlocks", QStringLiteral("Блоки заметок"), {8, 284, 476, 84});
    m_showBlocks = MakeCheckBox(blocks->body(), "cbShowBloks",
                                QStringLiteral("Отображать блоки заметок"), {8, 6, 440, 24});
    m_transparentBlocks =
        MakeCheckBox(blocks->body(), "cbAlphaBlend", QStringLiteral("Прозрачные блоки заметок"),
                     {8, 34, 440, 24});
    // The title font and size are carried through loading and saving only.
    m_titleFont = new QComboBox(blocks->body());
    m_titleFont->setObjectName(QStringLiteral("cbFonts"));
    m_titleFont->hide();
    m_titleFontSize = new QComboBox(blocks->body());
    m_titleFontSize->setObjectName(QStringLiteral("cbFontSize"));
    // The sizes are listed in ascending order from MinFontSize, so an index equals the size minus
    // MinFontSize. LoadSettings relies on this when it selects the stored size.
    for (int size = MinFontSize; size <= MaxFontSize; ++size)
        m_titleFontSize->addItem(QString::number(size));
    m_titleFontSize->hide();

    GroupPanel* rotation =
        MakeGroup(tab, "gbRotation", QStringLiteral("Смена обоев"), {238, 172, 246, 104});
    m_rotationInterval = new QComboBox(rotation->body());
    m_rotationInterval->setObjectName(QStringLiteral("cbWppTime"));
    // The selected index of this combo is the rotation interval index. LoadSettings sets it from
    // RotationIntervalOf, and SetSettings passes it to AddIntervalChanges.
    m_rotationInterval->addItems(RotationIntervalCaptions());
    m_rotationInterval->setGeometry(8, 8, 230, 28);
    m_randomOrder = MakeCheckBox(rotation->body(), "cbWppRandom",
                                 QStringLiteral("Случайный порядок"), {8, 44, 230, 24});
}

void OptionsPage::buildHotkeyTab(QWidget* tab)
{
    GroupPanel* global =
        MakeGroup(tab, "gbGlobalKeys", QStringLiteral("Управление приложением"), {8, 8, 476, 178});
    m_useHotkeys = new QCheckBox(global->header());
    m_useHotkeys->setObjectName(QStringLiteral("cbUseHotKey"));
    // The box sits at the right end of the 476-pixel header strip, beside the caption.
    m_useHotkeys->setGeometry(452, 1, 20, 18);
    // This connects clicked, which fires only for user clicks, not for setChecked. LoadSettings
    // therefore calls SetHotKeyState itself once the box is loaded.
    connect(m_useHotkeys, &QCheckBox::clicked, this, &OptionsPage::SetHotKeyState);

    struct Field
    {
        HotKeyEdit** field;
        const char* name;
        QString label;
    };
    // Places rows 30 pixels apart starting at top 8, with the label at x 16 and the field at x
    // 320. It stores each new field through its member pointer, and it collects the labels only
    // when a list is given so that SetHotKeyState can grey them.
    auto place = [](QWidget* parent, const std::initializer_list<Field>& fields,
                    QList<QLabel*>* labels) {
        int top = 8;
        for (const Field& f : fields) {
            auto* label = new QLabel(f.label, parent);
            label->setObjectName(QStringLiteral("lb") + QLatin1String(f.name));
            label->setGeometry(16, top, 300, 26);
            auto* field = new HotKeyEdit(parent);
            field->setObjectName(QLatin1String(f.name));
            field->setGeometry(320, top, 30, 26);
            *f.field = field;
            if (labels)
                labels->append(label);
            top += 30;
        }
    };
    place(global->body(),
          {{&m_mainKey, "edHKmain", QStringLiteral("Вызов deskWeek    Ctrl + ")},
           {&m_noteKey, "edHKnote", QStringLiteral("Вызов \"Заметки\" Ctrl +")},
           {&m_templateKey, "edHKtemplate", QStringLiteral("Вызов \"Шаблон\"  Ctrl + ")},
           {&m_blocksKey, "edHK_block", QStringLiteral("Скрыть заметки    Ctrl + ")},
           {&m_editorKey, "edHK_Editor", QStringLiteral("Редактор недели  Ctrl + ")}},
          &m_globalKeyLabels);

    GroupPanel* editor =
        MakeGroup(tab, "gbEditorKeys", QStringLiteral("Редактор заметок"), {8, 194, 476, 118});
    place(editor->body(),
          {{&m_boldKey, "edHKBold", QStringLiteral("Шрифт жирный        Ctrl + ")},
           {&m_italicKey, "edHKItalic", QStringLiteral("Шрифт курсивом     Ctrl +")},
           {&m_strikeOutKey, "edHKStrikeOut", QStringLiteral("Шрифт зачеркнутый Ctrl + ")}},
          nullptr);
    // The italic field is never enabled, yet its stored key is still loaded and, when the field is
    // not empty, saved again.
    m_italicKey->setEnabled(false);

    // This label stays hidden until setHotKeyProblems receives a non-empty list.
    m_hotkeyProblems = new QLabel(tab);
    m_hotkeyProblems->setObjectName(QStringLiteral("lbHotKeyProblems"));
    m_hotkeyProblems->setGeometry(8, 318, 476, 56);
    m_hotkeyProblems->setWordWrap(true);
    m_hotkeyProblems->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette warning = m_hotkeyProblems->palette();
    warning.setColor(QPalette::WindowText, QColor(170, 20, 20));
    m_hotkeyProblems->setPalette(warning);
    m_hotkeyProblems->hide();
}

void OptionsPage::buildGeneralTab(QWidget* tab)
{
    GroupPanel* general = MakeGroup(tab, "gbGeneral", QStringLiteral("Общие"), {8, 8, 476, 170});
    m_autorun = MakeCheckBox(general->body(), "cbAutorun", AutorunCaption(), {8, 8, 440, 24});
    m_hideOnStart = MakeCheckBox(general->body(), "cbHide",
                                 QStringLiteral("Скрывать в трей при запуске"), {8, 38, 440, 24});
    m_checkUpdates = MakeCheckBox(general->body(), "cbCheckUpdates",
                                  QStringLiteral("Проверять наличие обновлений"), {8, 68, 440, 24});
    auto* openLog = new OptionButton(QStringLiteral("Просмотр лога"), general->body());
    openLog->setObjectName(QStringLiteral("btLog"));
    openLog->setGeometry(8, 106, 150, 28);
    openLog->setFace(kAccentDark);
    connect(openLog, &OptionButton::clicked, this,
            [this] { runCommand("btLogClick", &OptionsPage::btLogClick); });

    GroupPanel* sync =
        MakeGroup(tab, "gbSync", QStringLiteral("Сервер синхронизации"), {8, 186, 476, 134});
    // Each label is 110 pixels wide at x 8, the edit starts at x 120, and setBuddy ties the label
    // to its edit.
    auto field = [&sync](const char* name, const QString& caption, int top, int width) {
        auto* label = new QLabel(caption, sync->body());
        label->setObjectName(QStringLiteral("lb") + QLatin1String(name));
        label->setGeometry(8, top, 110, 26);
        auto* edit = new QLineEdit(sync->body());
        edit->setObjectName(QStringLiteral("ed") + QLatin1String(name));
        edit->setGeometry(120, top, width, 26);
        label->setBuddy(edit);
        return edit;
    };
    m_syncServer = field("SyncServer", QStringLiteral("Адрес"), 8, 340);
    // The placeholder shows the address that an empty setting resolves to.
    m_syncServer->setPlaceholderText(SyncAddress::FromSetting(QString()).text() +
                                     QStringLiteral(" (по умолчанию)"));
    m_syncServer->setMaxLength(int(SyncAddress::kMaxSettingLength));
    m_syncCaFile = field("SyncCaFile", QStringLiteral("Сертификаты"), 42, 298);
    m_syncCaFile->setPlaceholderText(QStringLiteral("только системные"));
    auto* chooseFile = new OptionButton(QStringLiteral("…"), sync->body());
    chooseFile->setObjectName(QStringLiteral("btSyncCaFile"));
    // The button is placed just right of the 298-pixel certificate field, which ends at x 418.
    chooseFile->setGeometry(424, 42, 36, 26);
    chooseFile->setFace(kAccentDark);
    connect(chooseFile, &OptionButton::clicked, this,
            [this] { runCommand("btSyncCaFileClick", &OptionsPage::btSyncCaFileClick); });
    auto* hint = new QLabel(QStringLiteral("wss://узел:порт; без шифрования (ws://) только для "
                                           "этого компьютера. Сертификаты: файл PEM для "
                                           "своего сервера."),
                            sync->body());
    hint->setObjectName(QStringLiteral("lbSyncHint"));
    hint->setGeometry(8, 74, 452, 36);
    hint->setWordWrap(true);
    hint->setFont(NamedFont(QStringLiteral("Tahoma"), 9));
}

// Every handler on the page runs inside RunCommand under 'TfrOptions.' plus its name, for example
// 'TfrOptions.btCloseClick'.
void OptionsPage::runCommand(const char* name, void (OptionsPage::*handler)())
{
    RunCommand(this, QStringLiteral("TfrOptions.") + QLatin1String(name),
               [this, handler] { (this->*handler)(); });
}

// Messages go to the injected message callback when there is one; otherwise a warning box is
// shown.
void OptionsPage::tell(const QString& text)
{
    if (m_services.message)
        m_services.message(text);
    else
        QMessageBox::warning(this, QStringLiteral("deskWeek"), text);
}

// An exception partway through stops filling the remaining controls, then it is logged and
// reported to the user. The picture list, the current row and the hotkey enabling after the try
// still run.
void OptionsPage::LoadSettings()
{
    try {
        m_randomOrder->setChecked(m_settings.WppRandom());
        m_rotationInterval->setCurrentIndex(int(RotationIntervalOf(m_settings.WppToChange())));
        m_useHotkeys->setChecked(m_settings.UseHotKey());
        m_mainKey->setText(QString(m_settings.HotKeyMain()));
        m_noteKey->setText(QString(m_settings.HotKeyNote()));
        m_templateKey->setText(QString(m_settings.HotKeyTemplate()));
        m_blocksKey->setText(QString(m_settings.HotKeyBlock()));
        m_editorKey->setText(QString(m_settings.HotKeyEditor()));
        m_showBlocks->setChecked(m_settings.ShowBloks());
        // A size outside the list shows the nearest listed one.
        const int size = qBound(MinFontSize, m_settings.FontSize(), MaxFontSize);
        m_titleFontSize->setCurrentIndex(size - MinFontSize);
        m_autorun->setChecked(m_settings.StartWithOS());
        m_hideOnStart->setChecked(m_settings.HideOnStart());
        m_checkUpdates->setChecked(m_settings.CheckUpdate());
        m_syncServer->setText(m_settings.SyncServer());
        m_syncCaFile->setText(m_settings.SyncCaFile());
        // The font families are added only on the first load, so a later LoadSettings does not
        // append them a second time.
        if (m_titleFont->count() == 0)
            m_titleFont->addItems(QFontDatabase::families());
        // A font that is not installed is kept, not dropped at the next OK.
        const QString font = m_settings.Font();
        int fontIndex = m_titleFont->findText(font);
        // A stored font that is not installed is inserted at the top and selected. An empty name
        // leaves index −1 with nothing selected, so SetSettings then saves an empty font.
        if (fontIndex < 0 && !font.isEmpty()) {
            m_titleFont->insertItem(0, font);
            fontIndex = 0;
        }
        m_titleFont->setCurrentIndex(fontIndex);
        m_boldKey->setText(QString(m_settings.HotKeyBold()));
        m_italicKey->setText(QString(m_settings.HotKeyItalic()));
        m_strikeOutKey->setText(QString(m_settings.HotKeyStrikeOut()));
        // Any alpha other than 255 counts as transparent. SetSettings writes back only 125 or 255,
        // so a stored 200 becomes 125 once OK is pressed with the box checked.
        m_transparentBlocks->setChecked(m_settings.ALPHABLEND_VALUE() != 255);
        // Remembered so that btCloseClick can tell whether the opacity has changed.
        m_transparentWhenLoaded = m_transparentBlocks->isChecked();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfrOptions.LoadSettings: ") + errorText(e));
        tell(QStringLiteral("Error load Config"));
    }
    ListUpdate();
    const int current = m_settings.WppCurIndex();
    // The stored row is restored only if it falls inside the list that was just rebuilt; otherwise
    // no row is selected and the preview is cleared.
    if (current >= 0 && current < m_pictureList->count()) {
        m_pictureList->setCurrentRow(current);
        showPreview(current);
    } else {
        m_pictureList->setCurrentRow(-1);
        m_preview->clear();
    }
    // Needed because setChecked above does not emit clicked.
    SetHotKeyState();
}

void OptionsPage::SetHotKeyState()
{
    // Only the five global fields and their labels follow the box, while the editor fields keep
    // their own state.
    const bool on = m_useHotkeys->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_mainKey), static_cast<QWidget*>(m_noteKey),
                       static_cast<QWidget*>(m_templateKey), static_cast<QWidget*>(m_blocksKey),
                       static_cast<QWidget*>(m_editorKey)})
        w->setEnabled(on);
    for (QLabel* label : std::as_const(m_globalKeyLabels))
        label->setEnabled(on);
}

// The keys are read from settings rather than from the fields, so registering right after SetMany
// uses exactly what was saved, including a stored key kept for an empty field.
QList<platform::HotkeyBinding> OptionsPage::StoredHotkeys(const PlannerSettings& settings)
{
    using platform::HotkeyAction;
    return {{HotkeyAction::ShowMain, settings.HotKeyMain()},
            {HotkeyAction::ShowNote, settings.HotKeyNote()},
            {HotkeyAction::ShowTemplate, settings.HotKeyTemplate()},
            {HotkeyAction::ToggleBlocks, settings.HotKeyBlock()},
            {HotkeyAction::ShowEditor, settings.HotKeyEditor()}};
}

void OptionsPage::SetSettings()
{
    // Every control is read and checked before anything is written.
    bool sizeOk = false;
    // The size is parsed back from the selected text, so a combo with no selection fails this
    // check.
    const int fontSize = m_titleFontSize->currentText().toInt(&sizeOk);
    if (!sizeOk || fontSize < MinFontSize || fontSize > MaxFontSize)
        throw DwError(QStringLiteral("Размер шрифта \"%1\" не из списка %2–%3; ничего не сохранено")
                          .arg(m_titleFontSize->currentText())
                          .arg(MinFontSize)
                          .arg(MaxFontSize));
    // The key goes with every request: an address it may not be sent to, or
    // authorities that cannot be read, are not saved.
    const QString syncServer = m_syncServer->text().trimmed();
    const SyncAddress address = SyncAddress::FromSetting(syncServer);
    if (!address.valid())
        throw DwError(address.refusal() + QStringLiteral("; ничего не сохранено"));
    const QString syncCaFile = m_syncCaFile->text().trimmed();
    QList<QSslCertificate> authorities;
    const QString caProblem = SyncAuthorities::Load(syncCaFile, authorities);
    if (!caProblem.isEmpty())
        throw DwError(QStringLiteral("Сертификаты сервера синхронизации: ") + caProblem +
                      QStringLiteral("; ничего не сохранено"));
    // This comparison must run before SetMany, because afterwards the stored values would always
    // equal the new ones.
    const bool syncChanged =
        syncServer != m_settings.SyncServer() || syncCaFile != m_settings.SyncCaFile();
    // All values are collected into one Changes list and written together by the single SetMany
    // call below.
    PlannerSettings::Changes changes;
    WallpaperRotation::AddIntervalChanges(m_rotationInterval->currentIndex(), Clock::now(),
                                          changes);
    changes.emplace_back(PlannerSettings::WppRandomSetting, m_randomOrder->isChecked());
    changes.emplace_back(PlannerSettings::UseHotKeySetting, m_useHotkeys->isChecked());
    changes.emplace_back(PlannerSettings::FontSetting, m_titleFont->currentText());
    changes.emplace_back(PlannerSettings::FontSizeSetting, fontSize);
    changes.emplace_back(PlannerSettings::StartWithOSSetting, m_autorun->isChecked());
    changes.emplace_back(PlannerSettings::HideOnStartSetting, m_hideOnStart->isChecked());
    changes.emplace_back(PlannerSettings::CheckUpdateSetting, m_checkUpdates->isChecked());
    changes.emplace_back(PlannerSettings::ShowBloksSetting, m_showBlocks->isChecked());
    // An empty key field keeps the stored key.
    const std::pair<PlannerSettings::Setting, HotKeyEdit*> keys[] = {
        {PlannerSettings::HotKeyMainSetting, m_mainKey},
        {PlannerSettings::HotKeyNoteSetting, m_noteKey},
        {PlannerSettings::HotKeyTemplateSetting, m_templateKey},
        {PlannerSettings::HotKeyBlockSetting, m_blocksKey},
        {PlannerSettings::HotKeyEditorSetting, m_editorKey},
        {PlannerSettings::HotKeyBoldSetting, m_boldKey},
        {PlannerSettings::HotKeyItalicSetting, m_italicKey},
        {PlannerSettings::HotKeyStrikeOutSetting, m_strikeOutKey},
    };
    for (const auto& [setting, field] : keys)
        if (!field->text().isEmpty())
            changes.emplace_back(setting, FirstOf(field));
    // Only two opacity values are ever written: 125 when the box is checked and 255 otherwise.
    changes.emplace_back(PlannerSettings::ALPHABLEND_VALUESetting,
                         m_transparentBlocks->isChecked() ? 125 : 255);
    changes.emplace_back(PlannerSettings::SyncServerSetting, syncServer);
    changes.emplace_back(PlannerSettings::SyncCaFileSetting, syncCaFile);
    m_settings.SetMany(changes);
    // The fields are set to the trimmed text, matching what was saved.
    m_syncServer->setText(syncServer);
    m_syncCaFile->setText(syncCaFile);

    // Saved: now the planner follows the new values.
    if (m_services.intervalChanged)
        m_services.intervalChanged();
    // The registration result is a list of problems shown under the fields. When the box is
    // unchecked, the hotkeys are unregistered and the problem label is hidden.
    if (m_useHotkeys->isChecked()) {
        if (m_services.registerHotkeys)
            setHotKeyProblems(m_services.registerHotkeys(StoredHotkeys(m_settings)));
    } else {
        if (m_services.unregisterHotkeys)
            m_services.unregisterHotkeys();
        setHotKeyProblems({});
    }
    // The entry follows the check box at once, both ways.
    if (m_services.autostart) {
        // The autostart callback receives the saved value, and a non-empty return is reported to
        // the user. The setting itself stays saved either way.
        const QString problem = m_services.autostart(m_settings.StartWithOS());
        if (!problem.isEmpty())
            tell(QStringLiteral("Автозапуск не изменён: ") + problem);
    }
    // Called only when the address or the certificate file differs from the value stored before
    // this save.
    if (syncChanged && m_services.syncServerChanged)
        m_services.syncServerChanged();
}

// If SetSettings throws, none of the steps below run: closed is not called and the page stays
// open.
void OptionsPage::btCloseClick()
{
    SetSettings();
    if (m_services.closed)
        m_services.closed();
    // The checkbox is compared with its state at the last load or the last OK, and that state is
    // then updated for the next time.
    const bool opacityChanged = m_transparentBlocks->isChecked() != m_transparentWhenLoaded;
    m_transparentWhenLoaded = m_transparentBlocks->isChecked();
    // Hidden blocks leave the user's own picture; a new opacity makes the
    // next composition rebuild the panels from it.
    if ((!m_showBlocks->isChecked() || opacityChanged) && m_services.restoreUserWallpaper)
        m_services.restoreUserWallpaper();
    // Called on every successful OK, whether or not anything changed.
    if (m_services.drawingChanged)
        m_services.drawingChanged();
}

// Shows each problem on its own line under one heading; an empty list clears and hides the label.
void OptionsPage::setHotKeyProblems(const QStringList& problems)
{
    if (problems.isEmpty()) {
        m_hotkeyProblems->clear();
        m_hotkeyProblems->hide();
        return;
    }
    m_hotkeyProblems->setText(QStringLiteral("Не удалось назначить:\n") +
                              problems.join(QLatin1Char('\n')));
    m_hotkeyProblems->show();
}

void OptionsPage::ListUpdate()
{
    // Clearing the list also drops the current row, so callers restore the selection or clear the
    // preview themselves.
    m_pictureList->clear();
    m_pictureList->addItems(m_library.List());
}

// Returns the entry texts in list order, which is the order the library returned.
QStringList OptionsPage::libraryEntries() const
{
    QStringList entries;
    entries.reserve(m_pictureList->count());
    for (int i = 0; i < m_pictureList->count(); ++i)
        entries << m_pictureList->item(i)->text();
    return entries;
}

bool OptionsPage::randomOrder() const
{
    return m_randomOrder->isChecked();
}

// Uses the choosePicture callback when one is given and the file dialog otherwise. A cancel
// returns an empty path and does nothing.
void OptionsPage::btAddClick()
{
    const QString source =
        m_services.choosePicture
            ? m_services.choosePicture(this)
            : QFileDialog::getOpenFileName(
                  this, QStringLiteral("Добавить обои"), QString(),
                  QStringLiteral(
                      "JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;Bitmaps (*.bmp)"));
    if (source.isEmpty())
        return;
    try {
        // A failure is logged and shown to the user and the list is left as it was; only a success
        // rebuilds the list.
        m_library.Add(source);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfrOptions.btAddClick: ") + errorText(e));
        tell(errorText(e));
        return;
    }
    ListUpdate();
}

void OptionsPage::btDellClick()
{
    // Deletes nothing unless a row is selected and the user confirms.
    QListWidgetItem* item = m_pictureList->currentItem();
    if (m_pictureList->count() == 0 || !item)
        return;
    const QString title = QStringLiteral("Удалить обои?");
    const QString text = QStringLiteral("Файл будет удален из списка доступных");
    const bool yes = m_services.confirm
                         ? m_services.confirm(title, text)
                         : QMessageBox::question(this, title, text) == QMessageBox::Yes;
    if (!yes)
        return;
    const QString entry = item->text();
    m_library.Remove(entry); // a failure reaches the user through the command guard
    ListUpdate();
    // The preview is cleared because the rebuilt list has no selection.
    m_preview->clear();
}

void OptionsPage::btApplyClick()
{
    QListWidgetItem* item = m_pictureList->currentItem();
    if (!item)
        return;
    const QString path = m_library.path(item->text());
    // A failure from the wallpaper callback is only logged, not reported to the user.
    try {
        if (m_services.setWallpaper)
            m_services.setWallpaper(path);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfrOptions.btApplyClick: ") + errorText(e));
    }
}

// The row must exist; both callers check it first. An image that cannot be loaded leaves the
// preview empty.
void OptionsPage::showPreview(int row)
{
    const QImage preview =
        WallpaperLibrary::Preview(m_library.path(m_pictureList->item(row)->text()));
    if (preview.isNull())
        m_preview->clear();
    else
        m_preview->setPixmap(QPixmap::fromImage(preview));
}

void OptionsPage::WppBoxClick()
{
    const int row = m_pictureList->currentRow();
    if (row < 0)
        return;
    showPreview(row);
    // The row is stored as the current wallpaper index at once, without waiting for OK.
    m_settings.SetWppCurIndex(row);
}

void OptionsPage::btSyncCaFileClick()
{
    // The dialog opens in the folder of the current file, or in the home folder when the field is
    // empty. The chosen path is shown with native separators and is saved only when OK is pressed.
    const QString file =
        m_services.chooseAuthorityFile
            ? m_services.chooseAuthorityFile(this)
            : QFileDialog::getOpenFileName(
                  this, QStringLiteral("Сертификаты сервера синхронизации"),
                  m_syncCaFile->text().isEmpty() ? QDir::homePath()
                                                 : QFileInfo(m_syncCaFile->text()).absolutePath(),
                  QStringLiteral("Сертификаты PEM (*.pem *.crt *.cer);;Все файлы (*)"));
    if (!file.isEmpty())
        m_syncCaFile->setText(QDir::toNativeSeparators(file));
}

void OptionsPage::btLogClick()
{
    // Uses the openLog callback when one is given. Otherwise it opens the password dialog modally
    // for the log window, or does nothing when there is no log window.
    if (m_services.openLog) {
        m_services.openLog();
        return;
    }
    if (!m_logWindow)
        return;
    LogPasswordDialog dialog(m_settings, *m_logWindow, this);
    dialog.exec();
}

} // namespace dw
