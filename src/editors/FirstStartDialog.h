#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace dw {

class PlannerSettings;

// Asked once, on the planner's first start: four basic settings, all ticked.
// "ОК" stores them (each setter saves Config.ini at once) together with the
// drawing flag of the blocks; "Отмена" changes nothing.
class FirstStartDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FirstStartDialog(PlannerSettings& settings, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QCheckBox* cbAutorun = nullptr;
    QCheckBox* cbDrow = nullptr;
    QCheckBox* cbHide = nullptr;
    QCheckBox* cbCheckUpdates = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

private:
    // OK: the four choices go to Config.ini.
    void SaveChoices();

    PlannerSettings& m_settings;
};

} // namespace dw
