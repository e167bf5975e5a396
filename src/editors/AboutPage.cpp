/*
 * Builds the about page: a column of credits, each a bold name over a role line, both in the
 * accent colour, and an OK panel button that returns the page host to the day page. The button is
 * placed again on every resize, so it stays against the page's bottom right corner.
 */
#include "editors/AboutPage.h"

#include "editors/Buttons.h"
#include "editors/Look.h"
#include "editors/PageHost.h"

#include <QLabel>
#include <QResizeEvent>

namespace dw {

AboutPage::AboutPage(PageHost& host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("frDevelopers"));
    resize(500, 415);
    setFont(NamedFont(QStringLiteral("Tahoma"), 13));

    struct Credit
    {
        QString name;
        QString role;
    };
    const Credit credits[] = {
        {QStringLiteral("deskWeek developers"),
         QStringLiteral("программа, оформление, сервер синхронизации")},
        {QStringLiteral("DeskWeek %1").arg(QStringLiteral(DESKWEEK_VERSION)),
         QStringLiteral("еженедельник на рабочем столе")},
    };
    QPalette accent = palette();
    accent.setColor(QPalette::WindowText, kAccent);
    // Each credit takes 62 pixels: the 22-pixel name, the 20-pixel role under it and a 20-pixel
    // gap, so the second name starts at 86.
    int top = 24;
    for (const Credit& credit : credits) {
        auto* name = new QLabel(credit.name, this);
        name->setFont(NamedFont(QStringLiteral("Tahoma"), 15, QFont::Bold));
        name->setPalette(accent);
        name->setGeometry(24, top, 440, 22);
        auto* role = new QLabel(credit.role, this);
        role->setPalette(accent);
        role->setGeometry(24, top + 22, 440, 20);
        top += 62;
    }

    m_ok = new PanelButton(QStringLiteral("OK"), {50, 30}, this);
    m_ok->setObjectName(QStringLiteral("btClose"));
    m_ok->setFont(NamedFont(QStringLiteral("Tahoma"), 12, QFont::Bold));
    connect(m_ok, &PanelButton::clicked, this, &AboutPage::btCloseClick);
}

void AboutPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Ten pixels in from the right and bottom edges: at 500 x 415 the 50 x 30 button lands at
    // (440, 375).
    m_ok->move(width() - 50 - 10, height() - 30 - 10);
}

void AboutPage::btCloseClick()
{
    m_host.ShowPage(Page::Day);
}

} // namespace dw
