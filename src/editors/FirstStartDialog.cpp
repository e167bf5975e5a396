/*
 * Builds the frameless first-start dialog: a coloured window with a title, four check boxes that
 * all start ticked, and OK and Cancel buttons, every child placed at a fixed position. OK passes
 * SaveChoices to RunCommand, and SaveChoices writes each box's state to the PlannerSettings
 * reference and accepts the dialog. Cancel rejects it and leaves the settings untouched. The
 * settings object is held by reference, so it must outlive the dialog.
 */
#include "editors/FirstStartDialog.h"

#include "editors/CommandGuard.h"
#include "editors/Look.h"
#include "platform/Autostart.h"
#include "settings/PlannerSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace dw {

FirstStartDialog::FirstStartDialog(PlannerSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_settings(settings)
{
    setObjectName(QStringLiteral("fmFirstLunch"));
    setWindowTitle(QStringLiteral("Настройка первого запуска"));
    // The size is fixed because every child below is placed by absolute geometry that fits only
    // this size.
    setFixedSize(323, 228);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kAccent);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setFont(NamedFont(QStringLiteral("Tahoma"), 11));

    auto* title = new QLabel(QStringLiteral("Настройка первого запуска DeskWeek"), this);
    title->setObjectName(QStringLiteral("Label1"));
    title->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 16));
    title->setAlignment(Qt::AlignCenter);
    // Where the font's nearest match runs wider, the title takes two lines.
    title->setWordWrap(true);
    title->setGeometry(8, 4, 307, 46);

    // Each box starts ticked; the tops 56, 84, 112 and 140 place them 28 pixels apart, which
    // leaves 6 pixels between the 22-pixel rows.
    auto box = [this](const char* name, const QString& caption, int top) {
        auto* check = new QCheckBox(caption, this);
        check->setObjectName(QLatin1String(name));
        check->setChecked(true);
        check->setGeometry(14, top, 305, 22);
        return check;
    };
    m_autorun = box("cbAutorun", platform::AutostartCaption(), 56);
    m_showBlocks = box("cbDrow", QStringLiteral("Отображать блоки заметок на рабочем столе"), 84);
    m_hideOnStart = box("cbHide", QStringLiteral("Скрывать в трей при запуске"), 112);
    m_checkUpdates = box("cbCheckUpdates", QStringLiteral("Проверять наличие обновлений"), 140);

    // The Cyrillic letters О and К.
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setGeometry(70, 182, 85, 28);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("Button2"));
    cancel->setGeometry(168, 182, 85, 28);
    for (QPushButton* button : {ok, cancel}) {
        button->setCursor(Qt::PointingHandCursor);
        QPalette plain = button->palette();
        plain.setColor(QPalette::ButtonText, Qt::black);
        button->setPalette(plain);
    }
    // The click is passed to RunCommand under the name TfmFirstLunch.Button1Click, with
    // SaveChoices as the work to run.
    connect(ok, &QPushButton::clicked, this, [this] {
        RunCommand(this, QStringLiteral("TfmFirstLunch.Button1Click"), [this] { SaveChoices(); });
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FirstStartDialog::SaveChoices()
{
    m_settings.SetStartWithOS(m_autorun->isChecked());
    m_settings.SetShowBloks(m_showBlocks->isChecked());
    m_settings.SetHideOnStart(m_hideOnStart->isChecked());
    m_settings.SetCheckUpdate(m_checkUpdates->isChecked());
    // Accepting comes last, so the dialog closes only after all four setters have run.
    accept();
}

} // namespace dw
