#pragma once

#include <QDialog>

class QCheckBox;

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

private:
    // OK: the four choices go to Config.ini.
    void SaveChoices();

    PlannerSettings& m_settings;
    QCheckBox* m_autorun = nullptr;
    QCheckBox* m_showBlocks = nullptr;
    QCheckBox* m_hideOnStart = nullptr;
    QCheckBox* m_checkUpdates = nullptr;
};

} // namespace dw
