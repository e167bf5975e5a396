/*
 * Copies four settings into the process-wide drawing values; call it on the GUI thread, the only
 * thread that uses them.
 */
#include "wallpaper/DrawState.h"

#include "settings/PlannerSettings.h"

namespace dw {

void LoadDrawState(const PlannerSettings& settings)
{
    ShowBlocksFlag = settings.ShowBloks();
    BlockAlpha = settings.ALPHABLEND_VALUE();
    const QString font = settings.Font();
    TitleFontName = font.isEmpty() ? QStringLiteral("Tahoma") : font;
    TitleFontSize = settings.FontSize();
}

} // namespace dw
