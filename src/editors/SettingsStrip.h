#pragma once

#include <QWidget>
#include <functional>

namespace dw {

class PageHost;
class PictureButton;
class TemplatePage;

// The strip of picture buttons above the settings pages: the template, the
// options and the about page. The chosen page's button shows its plain
// picture, the others their alternative one.
class SettingsStrip : public QWidget
{
    Q_OBJECT

public:
    SettingsStrip(PageHost& host, TemplatePage& templatePage, QWidget* parent = nullptr);

    // Loads the options page's controls from the settings when it is chosen.
    // Without it (no options page yet) the options button is disabled.
    void setOptionsLoader(std::function<void()> loadSettings);

    void btTemplClick();
    void btOptClick();
    void btDevClick();

private:
    void choose(PictureButton* chosen);

    PageHost& m_host;
    TemplatePage& m_template;
    std::function<void()> m_loadOptions;
    PictureButton* m_templateButton = nullptr;
    PictureButton* m_optionsButton = nullptr;
    PictureButton* m_aboutButton = nullptr;
};

} // namespace dw
