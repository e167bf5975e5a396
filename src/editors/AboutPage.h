#pragma once

#include <QWidget>

namespace dw {

class PageHost;
class PanelButton;

// The about page: who made the planner, and its version.
class AboutPage : public QWidget
{
    Q_OBJECT

public:
    explicit AboutPage(PageHost& host, QWidget* parent = nullptr);

    // "OK": back to the day editor.
    void btCloseClick();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PageHost& m_host;
    PanelButton* m_ok = nullptr;
};

} // namespace dw
