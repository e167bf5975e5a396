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
    setFixedSize(323, 228);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kAccent);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setFont(NamedFont(QStringLiteral("Tahoma"), 11));

    Label1 = new QLabel(QStringLiteral("Настройка первого запуска DeskWeek"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(NamedFont(QStringLiteral("Comic Sans MS"), 16));
    Label1->setAlignment(Qt::AlignCenter);
    // Where the font's nearest match runs wider, the title takes two lines.
    Label1->setWordWrap(true);
    Label1->setGeometry(8, 4, 307, 46);

    auto box = [this](const char* name, const QString& caption, int top) {
        auto* check = new QCheckBox(caption, this);
        check->setObjectName(QLatin1String(name));
        check->setChecked(true);
        check->setGeometry(14, top, 305, 22);
        return check;
    };
    cbAutorun = box("cbAutorun", platform::AutostartCaption(), 56);
    cbDrow = box("cbDrow", QStringLiteral("Отображать блоки заметок на рабочем столе"), 84);
    cbHide = box("cbHide", QStringLiteral("Скрывать в трей при запуске"), 112);
    cbCheckUpdates = box("cbCheckUpdates", QStringLiteral("Проверять наличие обновлений"), 140);

    // The Cyrillic letters О and К.
    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(70, 182, 85, 28);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(168, 182, 85, 28);
    for (QPushButton* button : {Button1, Button2}) {
        button->setCursor(Qt::PointingHandCursor);
        QPalette plain = button->palette();
        plain.setColor(QPalette::ButtonText, Qt::black);
        button->setPalette(plain);
    }
    connect(Button1, &QPushButton::clicked, this, [this] {
        RunCommand(this, QStringLiteral("TfmFirstLunch.Button1Click"), [this] { SaveChoices(); });
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void FirstStartDialog::SaveChoices()
{
    m_settings.SetStartWithOS(cbAutorun->isChecked());
    m_settings.SetShowBloks(cbDrow->isChecked());
    m_settings.SetHideOnStart(cbHide->isChecked());
    m_settings.SetCheckUpdate(cbCheckUpdates->isChecked());
    accept();
}

} // namespace dw
