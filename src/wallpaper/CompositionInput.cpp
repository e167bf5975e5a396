#include "wallpaper/CompositionInput.h"

#include "platform/DataFolder.h"
#include "store/PlanStore.h"
#include "wallpaper/DrawState.h"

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
    return dataFolder == other.dataFolder && texts == other.texts &&
           week.today == other.week.today && week.offset == other.week.offset &&
           titleStyle == other.titleStyle && (blockAlpha & 0xFF) == (other.blockAlpha & 0xFF) &&
           screen == other.screen;
}

QStringList DisplayedMembers(const DisplayedWeek& week)
{
    QStringList members{QStringLiteral("note")};
    for (int i = 1; i < BlockCount; ++i)
        members << GetBlockDate(i, week);
    return members;
}

CompositionInput TakeCompositionInput(const PlanStore& store)
{
    CompositionInput input;
    input.dataFolder = platform::DataFolder();
    input.week = DisplayedWeek::current();
    input.texts = store.Snapshot(DisplayedMembers(input.week));
    input.titleStyle = {TitleFontName, TitleFontSize};
    input.blockAlpha = BlockAlpha;
    input.screen = PrimaryScreenGeometry();
    return input;
}

} // namespace dw
