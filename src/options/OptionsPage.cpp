#include "options/OptionsPage.h"

#include "common/Clock.h"
#include "common/DwError.h"
#include "editors/CommandGuard.h"
#include "editors/Look.h"
#include "logging/ErrLog.h"
#include "logwindow/LogPasswordDialog.h"
#include "options/OptionControls.h"
#include "settings/PlannerSettings.h"
#include "wallpaper/WallpaperRotation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>

namespace dw {
namespace {

const QColor kButtonFace(240, 240, 240);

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

QChar FirstOf(const QLineEdit* field)
{
    return field->text().isEmpty() ? QChar() : field->text().at(0);
}

} // namespace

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
    setObjectName(QStringLiteral("frOptions"));
    setFixedSize(500, 445);
    setFont(NamedFont(QStringLiteral("Tahoma"), 11));
    QPalette colours = palette();
    colours.setColor(QPalette::Button, kButtonFace);
    colours.setColor(QPalette::ToolTipText, Qt::black);
    setPalette(colours);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(0, 0, 500, 405);
    auto* tsWallpapers = new QWidget;
    tsWallpapers->setObjectName(QStringLiteral("tsWallpapers"));
    auto* tsHotkeys = new QWidget;
    tsHotkeys->setObjectName(QStringLiteral("tsHotkeys"));
    auto* tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    PageControl->addTab(tsWallpapers, QStringLiteral("Управление обоями"));
    PageControl->addTab(tsHotkeys, QStringLiteral("Горячие клавиши"));
    PageControl->addTab(tsGeneral, QStringLiteral("Общие"));
    buildWallpaperTab(tsWallpapers);
    buildHotkeyTab(tsHotkeys);
    buildGeneralTab(tsGeneral);

    btClose = new OptionButton(QStringLiteral("OK"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setGeometry(440, 410, 50, 30);
    connect(btClose, &OptionButton::clicked, this,
            [this] { runCommand("btCloseClick", &OptionsPage::btCloseClick); });

    LoadSettings();
}

void OptionsPage::buildWallpaperTab(QWidget* tab)
{
    GroupPanel* list = MakeGroup(tab, "gbWpp", QStringLiteral("Обои"), {8, 8, 222, 236});
    WppBox = new QListWidget(list->body());
    WppBox->setObjectName(QStringLiteral("WppBox"));
    WppBox->setGeometry(4, 4, 214, 208);
    connect(WppBox, &QListWidget::itemClicked, this,
            [this] { runCommand("WppBoxClick", &OptionsPage::WppBoxClick); });

    GroupPanel* preview =
        MakeGroup(tab, "gbPreview", QStringLiteral("Предварительный просмотр"), {238, 8, 246, 157});
    imgPreview = new QLabel(preview->body());
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setGeometry(4, 4, WallpaperLibrary::PreviewSize.width(),
                            WallpaperLibrary::PreviewSize.height());
    imgPreview->setScaledContents(true);

    struct Button
    {
        OptionButton** button;
        const char* name;
        QString caption;
        const char* command;
        void (OptionsPage::*handler)();
    };
    const Button buttons[] = {
        {&btAdd, "btAdd", QStringLiteral("Добавить"), "btAddClick", &OptionsPage::btAddClick},
        {&btDell, "btDell", QStringLiteral("Удалить"), "btDellClick", &OptionsPage::btDellClick},
        {&btApply, "btApply", QStringLiteral("Применить"), "btApplyClick",
         &OptionsPage::btApplyClick},
    };
    int left = 8;
    for (const Button& b : buttons) {
        auto* button = new OptionButton(b.caption, tab);
        button->setObjectName(QLatin1String(b.name));
        button->setGeometry(left, 250, 70, 26);
        const char* command = b.command;
        auto handler = b.handler;
        connect(button, &OptionButton::clicked, this,
                [this, command, handler] { runCommand(command, handler); });
        *b.button = button;
        left += 76;
    }

    GroupPanel* blocks =
        MakeGroup(tab, "gbBlocks", QStringLiteral("Блоки заметок"), {8, 284, 476, 84});
    cbShowBloks = MakeCheckBox(blocks->body(), "cbShowBloks",
                               QStringLiteral("Отображать блоки заметок"), {8, 6, 440, 24});
    cbAlphaBlend = MakeCheckBox(blocks->body(), "cbAlphaBlend",
                                QStringLiteral("Прозрачные блоки заметок"), {8, 34, 440, 24});
    // The title font and size are carried through loading and saving only.
    cbFonts = new QComboBox(blocks->body());
    cbFonts->setObjectName(QStringLiteral("cbFonts"));
    cbFonts->hide();
    cbFontSize = new QComboBox(blocks->body());
    cbFontSize->setObjectName(QStringLiteral("cbFontSize"));
    for (int size = MinFontSize; size <= MaxFontSize; ++size)
        cbFontSize->addItem(QString::number(size));
    cbFontSize->hide();

    GroupPanel* rotation =
        MakeGroup(tab, "gbRotation", QStringLiteral("Смена обоев"), {238, 172, 246, 104});
    cbWppTime = new QComboBox(rotation->body());
    cbWppTime->setObjectName(QStringLiteral("cbWppTime"));
    cbWppTime->addItems(RotationIntervalCaptions());
    cbWppTime->setGeometry(8, 8, 230, 28);
    cbWppRandom = MakeCheckBox(rotation->body(), "cbWppRandom", QStringLiteral("Случайный порядок"),
                               {8, 44, 230, 24});
}

void OptionsPage::buildHotkeyTab(QWidget* tab)
{
    GroupPanel* global =
        MakeGroup(tab, "gbGlobalKeys", QStringLiteral("Управление приложением"), {8, 8, 476, 178});
    cbUseHotKey = new QCheckBox(global->header());
    cbUseHotKey->setObjectName(QStringLiteral("cbUseHotKey"));
    cbUseHotKey->setGeometry(452, 1, 20, 18);
    connect(cbUseHotKey, &QCheckBox::clicked, this, &OptionsPage::SetHotKeyState);

    struct Field
    {
        HotKeyEdit** field;
        const char* name;
        QString label;
    };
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
          {{&edHKmain, "edHKmain", QStringLiteral("Вызов deskWeek    Ctrl + ")},
           {&edHKnote, "edHKnote", QStringLiteral("Вызов \"Заметки\" Ctrl +")},
           {&edHKtemplate, "edHKtemplate", QStringLiteral("Вызов \"Шаблон\"  Ctrl + ")},
           {&edHK_block, "edHK_block", QStringLiteral("Скрыть заметки    Ctrl + ")},
           {&edHK_Editor, "edHK_Editor", QStringLiteral("Редактор недели  Ctrl + ")}},
          &globalKeyLabels);

    GroupPanel* editor =
        MakeGroup(tab, "gbEditorKeys", QStringLiteral("Редактор заметок"), {8, 194, 476, 118});
    place(editor->body(),
          {{&edHKBold, "edHKBold", QStringLiteral("Шрифт жирный        Ctrl + ")},
           {&edHKItalic, "edHKItalic", QStringLiteral("Шрифт курсивом     Ctrl +")},
           {&edHKStrikeOut, "edHKStrikeOut", QStringLiteral("Шрифт зачеркнутый Ctrl + ")}},
          nullptr);
    edHKItalic->setEnabled(false);

    lbHotKeyProblems = new QLabel(tab);
    lbHotKeyProblems->setObjectName(QStringLiteral("lbHotKeyProblems"));
    lbHotKeyProblems->setGeometry(8, 318, 476, 56);
    lbHotKeyProblems->setWordWrap(true);
    lbHotKeyProblems->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette warning = lbHotKeyProblems->palette();
    warning.setColor(QPalette::WindowText, QColor(170, 20, 20));
    lbHotKeyProblems->setPalette(warning);
    lbHotKeyProblems->hide();
}

void OptionsPage::buildGeneralTab(QWidget* tab)
{
    GroupPanel* general = MakeGroup(tab, "gbGeneral", QStringLiteral("Общие"), {8, 8, 476, 170});
    cbAutorun = MakeCheckBox(general->body(), "cbAutorun", AutorunCaption(), {8, 8, 440, 24});
    cbHide = MakeCheckBox(general->body(), "cbHide", QStringLiteral("Скрывать в трей при запуске"),
                          {8, 38, 440, 24});
    cbCheckUpdates = MakeCheckBox(general->body(), "cbCheckUpdates",
                                  QStringLiteral("Проверять наличие обновлений"), {8, 68, 440, 24});
    btLog = new OptionButton(QStringLiteral("Просмотр лога"), general->body());
    btLog->setObjectName(QStringLiteral("btLog"));
    btLog->setGeometry(8, 106, 150, 28);
    btLog->setFace(kAccentDark);
    connect(btLog, &OptionButton::clicked, this,
            [this] { runCommand("btLogClick", &OptionsPage::btLogClick); });
}

void OptionsPage::runCommand(const char* name, void (OptionsPage::*handler)())
{
    RunCommand(this, QStringLiteral("TfrOptions.") + QLatin1String(name),
               [this, handler] { (this->*handler)(); });
}

void OptionsPage::tell(const QString& text)
{
    if (m_services.message)
        m_services.message(text);
    else
        QMessageBox::warning(this, QStringLiteral("deskWeek"), text);
}

void OptionsPage::LoadSettings()
{
    try {
        cbWppRandom->setChecked(m_settings.WppRandom());
        cbWppTime->setCurrentIndex(int(RotationIntervalOf(m_settings.WppToChange())));
        cbUseHotKey->setChecked(m_settings.UseHotKey());
        edHKmain->setText(QString(m_settings.HotKeyMain()));
        edHKnote->setText(QString(m_settings.HotKeyNote()));
        edHKtemplate->setText(QString(m_settings.HotKeyTemplate()));
        edHK_block->setText(QString(m_settings.HotKeyBlock()));
        edHK_Editor->setText(QString(m_settings.HotKeyEditor()));
        cbShowBloks->setChecked(m_settings.ShowBloks());
        // A size outside the list shows the nearest listed one.
        const int size = qBound(MinFontSize, m_settings.FontSize(), MaxFontSize);
        cbFontSize->setCurrentIndex(size - MinFontSize);
        cbAutorun->setChecked(m_settings.StartWithOS());
        cbHide->setChecked(m_settings.HideOnStart());
        cbCheckUpdates->setChecked(m_settings.CheckUpdate());
        if (cbFonts->count() == 0)
            cbFonts->addItems(QFontDatabase::families());
        // A font that is not installed is kept, not dropped at the next OK.
        const QString font = m_settings.Font();
        int fontIndex = cbFonts->findText(font);
        if (fontIndex < 0 && !font.isEmpty()) {
            cbFonts->insertItem(0, font);
            fontIndex = 0;
        }
        cbFonts->setCurrentIndex(fontIndex);
        edHKBold->setText(QString(m_settings.HotKeyBold()));
        edHKItalic->setText(QString(m_settings.HotKeyItalic()));
        edHKStrikeOut->setText(QString(m_settings.HotKeyStrikeOut()));
        cbAlphaBlend->setChecked(m_settings.ALPHABLEND_VALUE() != 255);
        UseAlphaBlend = cbAlphaBlend->isChecked();
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfrOptions.LoadSettings: ") + errorText(e));
        tell(QStringLiteral("Error load Config"));
    }
    ListUpdate();
    const int current = m_settings.WppCurIndex();
    if (current >= 0 && current < WppBox->count()) {
        WppBox->setCurrentRow(current);
        showPreview(current);
    } else {
        WppBox->setCurrentRow(-1);
        imgPreview->clear();
    }
    SetHotKeyState();
}

void OptionsPage::SetHotKeyState()
{
    const bool on = cbUseHotKey->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edHKmain), static_cast<QWidget*>(edHKnote),
                       static_cast<QWidget*>(edHKtemplate), static_cast<QWidget*>(edHK_block),
                       static_cast<QWidget*>(edHK_Editor)})
        w->setEnabled(on);
    for (QLabel* label : std::as_const(globalKeyLabels))
        label->setEnabled(on);
}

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
    const int fontSize = cbFontSize->currentText().toInt(&sizeOk);
    if (!sizeOk || fontSize < MinFontSize || fontSize > MaxFontSize)
        throw DwError(QStringLiteral("Размер шрифта \"%1\" не из списка %2–%3; ничего не сохранено")
                          .arg(cbFontSize->currentText())
                          .arg(MinFontSize)
                          .arg(MaxFontSize));
    PlannerSettings::Changes changes;
    WallpaperRotation::AddIntervalChanges(cbWppTime->currentIndex(), Clock::now(), changes);
    changes.emplace_back(PlannerSettings::WppRandomSetting, cbWppRandom->isChecked());
    changes.emplace_back(PlannerSettings::UseHotKeySetting, cbUseHotKey->isChecked());
    changes.emplace_back(PlannerSettings::FontSetting, cbFonts->currentText());
    changes.emplace_back(PlannerSettings::FontSizeSetting, fontSize);
    changes.emplace_back(PlannerSettings::StartWithOSSetting, cbAutorun->isChecked());
    changes.emplace_back(PlannerSettings::HideOnStartSetting, cbHide->isChecked());
    changes.emplace_back(PlannerSettings::CheckUpdateSetting, cbCheckUpdates->isChecked());
    changes.emplace_back(PlannerSettings::ShowBloksSetting, cbShowBloks->isChecked());
    // An empty key field keeps the stored key.
    const std::pair<PlannerSettings::Setting, HotKeyEdit*> keys[] = {
        {PlannerSettings::HotKeyMainSetting, edHKmain},
        {PlannerSettings::HotKeyNoteSetting, edHKnote},
        {PlannerSettings::HotKeyTemplateSetting, edHKtemplate},
        {PlannerSettings::HotKeyBlockSetting, edHK_block},
        {PlannerSettings::HotKeyEditorSetting, edHK_Editor},
        {PlannerSettings::HotKeyBoldSetting, edHKBold},
        {PlannerSettings::HotKeyItalicSetting, edHKItalic},
        {PlannerSettings::HotKeyStrikeOutSetting, edHKStrikeOut},
    };
    for (const auto& [setting, field] : keys)
        if (!field->text().isEmpty())
            changes.emplace_back(setting, FirstOf(field));
    changes.emplace_back(PlannerSettings::ALPHABLEND_VALUESetting,
                         cbAlphaBlend->isChecked() ? 125 : 255);
    m_settings.SetMany(changes);

    // Saved: now the planner follows the new values.
    if (m_services.intervalChanged)
        m_services.intervalChanged();
    if (cbUseHotKey->isChecked()) {
        if (m_services.registerHotkeys)
            setHotKeyProblems(m_services.registerHotkeys(StoredHotkeys(m_settings)));
    } else {
        if (m_services.unregisterHotkeys)
            m_services.unregisterHotkeys();
        setHotKeyProblems({});
    }
    // The entry follows the check box at once, both ways.
    if (m_services.autostart) {
        const QString problem = m_services.autostart(m_settings.StartWithOS());
        if (!problem.isEmpty())
            tell(QStringLiteral("Автозапуск не изменён: ") + problem);
    }
}

void OptionsPage::btCloseClick()
{
    SetSettings();
    if (m_services.closed)
        m_services.closed();
    const bool opacityChanged = cbAlphaBlend->isChecked() != UseAlphaBlend;
    UseAlphaBlend = cbAlphaBlend->isChecked();
    // Hidden blocks leave the user's own picture; a new opacity makes the
    // next composition rebuild the panels from it.
    if ((!cbShowBloks->isChecked() || opacityChanged) && m_services.restoreUserWallpaper)
        m_services.restoreUserWallpaper();
    if (m_services.drawingChanged)
        m_services.drawingChanged();
}

void OptionsPage::setHotKeyProblems(const QStringList& problems)
{
    if (problems.isEmpty()) {
        lbHotKeyProblems->clear();
        lbHotKeyProblems->hide();
        return;
    }
    lbHotKeyProblems->setText(QStringLiteral("Не удалось назначить:\n") +
                              problems.join(QLatin1Char('\n')));
    lbHotKeyProblems->show();
}

void OptionsPage::ListUpdate()
{
    WppBox->clear();
    WppBox->addItems(m_library.List());
}

QStringList OptionsPage::libraryEntries() const
{
    QStringList entries;
    entries.reserve(WppBox->count());
    for (int i = 0; i < WppBox->count(); ++i)
        entries << WppBox->item(i)->text();
    return entries;
}

bool OptionsPage::randomOrder() const
{
    return cbWppRandom->isChecked();
}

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
    QListWidgetItem* item = WppBox->currentItem();
    if (WppBox->count() == 0 || !item)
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
    imgPreview->clear();
}

void OptionsPage::btApplyClick()
{
    QListWidgetItem* item = WppBox->currentItem();
    if (!item)
        return;
    const QString path = m_library.path(item->text());
    try {
        if (m_services.setWallpaper)
            m_services.setWallpaper(path);
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("TfrOptions.btApplyClick: ") + errorText(e));
    }
}

void OptionsPage::showPreview(int row)
{
    const QImage preview = WallpaperLibrary::Preview(m_library.path(WppBox->item(row)->text()));
    if (preview.isNull())
        imgPreview->clear();
    else
        imgPreview->setPixmap(QPixmap::fromImage(preview));
}

void OptionsPage::WppBoxClick()
{
    const int row = WppBox->currentRow();
    if (row < 0)
        return;
    showPreview(row);
    m_settings.SetWppCurIndex(row);
}

void OptionsPage::btLogClick()
{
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
