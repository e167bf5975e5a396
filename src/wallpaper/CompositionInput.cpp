/*
 * Gathers, on the GUI thread, everything one composition draws. DrawingSettings reads four
 * settings. TakeCompositionInput takes the displayed week, snapshots its texts from the store
 * under the names DisplayedMembers lists, and adds the screen and title style. operator== lets a
 * composer recognise an unchanged input.
 */
#include "wallpaper/CompositionInput.h"

#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"

namespace dw {

std::array<QString, BlockCount> CompositionInput::blockTexts() const
{
    std::array<QString, BlockCount> out;
    for (int i = 0; i < BlockCount; ++i)
        out[i] = GetBlockHTML(texts, i, week);
    return out;
}

bool CompositionInput::operator==(const CompositionInput& other) const
{
    // Only the low eight bits of the opacity are compared, so 381 equals 125, and the week is
    // compared by today and offset only.
    return dataFolder == other.dataFolder && texts == other.texts &&
           week.today == other.week.today && week.offset == other.week.offset &&
           titleStyle == other.titleStyle && (blockAlpha & 0xFF) == (other.blockAlpha & 0xFF) &&
           screen == other.screen;
}

QStringList DisplayedMembers(const DisplayedWeek& week)
{
    QStringList members{QStringLiteral("note")};
    // After "note", the date keys of blocks 1 to 7 in block order.
    for (int i = 1; i < BlockCount; ++i)
        members << GetBlockDate(i, week);
    return members;
}

DrawingSettings DrawingSettings::from(const PlannerSettings& settings)
{
    DrawingSettings drawing;
    drawing.showBlocks = settings.ShowBloks();
    drawing.blockAlpha = settings.ALPHABLEND_VALUE();
    const QString font = settings.Font();
    // An empty font name leaves the default Tahoma in place.
    if (!font.isEmpty())
        drawing.titleFont = font;
    drawing.titleFontSize = settings.FontSize();
    return drawing;
}

CompositionInput TakeCompositionInput(const PlanStore& store, const DrawingSettings& drawing,
                                      const QString& dataFolder)
{
    CompositionInput input;
    input.dataFolder = dataFolder;
    // The week is taken first, because the member names to snapshot depend on it.
    input.week = DisplayedWeek::current();
    input.texts = store.Snapshot(DisplayedMembers(input.week));
    input.titleStyle = {drawing.titleFont, drawing.titleFontSize};
    input.blockAlpha = drawing.blockAlpha;
    input.screen = PrimaryScreenGeometry();
    return input;
}

} // namespace dw
