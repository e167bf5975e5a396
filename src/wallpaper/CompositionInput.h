#pragma once

#include "store/PlanTexts.h"
#include "wallpaper/Blender.h"
#include "wallpaper/ScreenGeometry.h"
#include "wallpaper/WeekHelpers.h"

#include <QString>
#include <array>

namespace dw {

class PlanStore;
class PlannerSettings;

// How the blocks are drawn: the settings ShowBloks, ALPHABLEND_VALUE, Font
// and FontSize as the composition uses them.
struct DrawingSettings
{
    bool showBlocks = false;
    int blockAlpha = 125; // 0 transparent to 255 opaque; only the low eight bits count
    QString titleFont = QStringLiteral("Tahoma");
    int titleFontSize = 8;

    // The four settings; an empty font name keeps Tahoma.
    static DrawingSettings from(const PlannerSettings& settings);
    bool operator==(const DrawingSettings&) const = default;
};

// Everything one composition draws, taken on the GUI thread when it starts,
// so that the drawing thread never reads the live document or settings.
struct CompositionInput
{
    QString dataFolder;
    PlanSnapshot texts; // "note" and the day keys of the displayed week
    DisplayedWeek week;
    TitleStyle titleStyle;
    int blockAlpha = 125; // low eight bits used
    ScreenGeometry screen;

    // The HTML of the eight blocks, 0 the note and 1..7 Monday to Sunday.
    std::array<QString, BlockCount> blockTexts() const;

    bool operator==(const CompositionInput& other) const;
};

// The members of the plan document that the displayed week shows.
QStringList DisplayedMembers(const DisplayedWeek& week);

// The input of a composition now: the texts of the displayed week from
// `store`, the displayed week (today and WeekOffset), the title font and the
// opacity of `drawing`, the primary screen and `dataFolder`.
CompositionInput TakeCompositionInput(const PlanStore& store, const DrawingSettings& drawing,
                                      const QString& dataFolder);

} // namespace dw
