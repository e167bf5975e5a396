/*
 * Builds the strip of three picture buttons above the settings pages. Each click runs through
 * RunCommand under a "TfrSettings." name, marks its button chosen, has the PageHost show the page
 * and loads it: the template from its stored text, the options through the loader from
 * setOptionsLoader, which also enables that button.
 */
#include "editors/SettingsStrip.h"

#include "editors/Buttons.h"
#include "editors/CommandGuard.h"
#include "editors/Look.h"
#include "editors/PageHost.h"
#include "editors/Rule.h"
#include "editors/TemplatePage.h"

namespace dw {
namespace {

const QColor kOtherPage(120, 120, 120);

} // namespace

SettingsStrip::SettingsStrip(PageHost& host, TemplatePage& templatePage, QWidget* parent)
    : QWidget(parent), m_host(host), m_template(templatePage)
{
    setObjectName(QStringLiteral("frSettings"));
    setFixedHeight(80);
    const QFont captions = NamedFont(QStringLiteral("Segoe UI Semibold"), 12, QFont::DemiBold);
    // One row per button: where to keep its pointer, its object name, its picture name, its
    // caption and its click handler.
    struct Item
    {
        PictureButton** button;
        const char* name;
        const char* picture;
        QString caption;
        void (SettingsStrip::*command)();
    };
    const Item items[] = {
        {&m_templateButton, "btTempl", "templ", QStringLiteral("Шаблон"),
         &SettingsStrip::btTemplClick},
        {&m_optionsButton, "btOpt", "opt", QStringLiteral("Настройки"), &SettingsStrip::btOptClick},
        {&m_aboutButton, "btDev", "dev", QStringLiteral("О программе"), &SettingsStrip::btDevClick},
    };
    // Buttons start at x=20 and step by 115, so they sit at 20, 135 and 250, each 105 wide with a
    // 10-pixel gap.
    int left = 20;
    for (const Item& item : items) {
        auto* button = new PictureButton(QLatin1String(item.picture), {44, 44}, this);
        button->setObjectName(QLatin1String(item.name));
        button->setFont(captions);
        button->setCaption(item.caption, kOtherPage);
        button->setGeometry(left, 8, 105, 66);
        const QString name = QStringLiteral("TfrSettings.") + QLatin1String(item.name);
        // Copied out so the lambda captures the handler by value; items is a local array that is
        // gone after construction.
        auto command = item.command;
        connect(button, &PictureButton::clicked, this,
                [this, name, command] { RunCommand(this, name, [&] { (this->*command)(); }); });
        *item.button = button;
        left += 115;
    }
    m_optionsButton->setEnabled(false);
    QWidget* rule = MakeRule(this, kAccent);
    rule->setObjectName(QStringLiteral("Panel1"));
    rule->setGeometry(0, 79, 500, 1);
}

void SettingsStrip::setOptionsLoader(std::function<void()> loadSettings)
{
    m_loadOptions = std::move(loadSettings);
    m_optionsButton->setEnabled(bool(m_loadOptions));
}

void SettingsStrip::choose(PictureButton* chosen)
{
    const std::pair<PictureButton*, const char*> buttons[] = {
        {m_templateButton, "templ"}, {m_optionsButton, "opt"}, {m_aboutButton, "dev"}};
    for (auto [button, picture] : buttons) {
        const bool isChosen = button == chosen;
        // Unchosen buttons get the picture name with "W" appended, so "templ" becomes "templW";
        // the chosen one keeps its plain name and gets the accent caption.
        button->setPicture(QLatin1String(picture) + (isChosen ? QString() : QStringLiteral("W")));
        button->setCaption(button->caption(), isChosen ? kAccent : kOtherPage);
    }
}

void SettingsStrip::btTemplClick()
{
    choose(m_templateButton);
    m_host.ShowPage(Page::Template);
    m_template.LoadStored();
}

void SettingsStrip::btOptClick()
{
    // Guards direct calls too, not only clicks on the disabled button.
    if (!m_loadOptions)
        return;
    choose(m_optionsButton);
    m_host.ShowPage(Page::Options);
    m_loadOptions();
}

void SettingsStrip::btDevClick()
{
    choose(m_aboutButton);
    m_host.ShowPage(Page::About);
}

} // namespace dw
