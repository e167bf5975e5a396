/*
 * Maps each hotkey action to its command-line word, its title in the desktop's shortcut settings,
 * and the text of its key combination. kWords is indexed by the enum's integer value, so its order
 * must follow HotkeyAction: word index 1 is ShowNote. HotkeyActionWord and HotkeyActionOfWord are
 * inverses over these five words.
 */
#include "platform/GlobalHotkeys.h"

namespace dw::platform {
namespace {

// Entry i is the word of HotkeyAction(i), so reordering this table or the enum alone would swap
// the actions that words start.
constexpr const char* kWords[HotkeyActionCount] = {
    "--show-main", "--show-note", "--show-template", "--toggle-blocks", "--show-editor",
};

} // namespace

QString HotkeyActionWord(HotkeyAction action)
{
    return QLatin1String(kWords[int(action)]);
}

// Linear, case-sensitive exact match over the table, so "--show-note" gives ShowNote while
// "--Show-Note" or "--show-note " give nothing.
std::optional<HotkeyAction> HotkeyActionOfWord(const QString& word)
{
    for (int i = 0; i < HotkeyActionCount; ++i)
        if (word == QLatin1String(kWords[i]))
            return HotkeyAction(i);
    return std::nullopt;
}

QString HotkeyActionTitle(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::ShowMain:
        return QStringLiteral("deskWeek: главное окно");
    case HotkeyAction::ShowNote:
        return QStringLiteral("deskWeek: заметки");
    case HotkeyAction::ShowTemplate:
        return QStringLiteral("deskWeek: шаблон");
    case HotkeyAction::ToggleBlocks:
        return QStringLiteral("deskWeek: скрыть или показать блоки");
    case HotkeyAction::ShowEditor:
        return QStringLiteral("deskWeek: редактор недели");
    }
    return {};
}

// The key is upper-cased and Ctrl is the only modifier, so 'a' gives "Ctrl+A" and '9' stays
// "Ctrl+9".
QString HotkeyText(QChar key)
{
    return QStringLiteral("Ctrl+") + key.toUpper();
}

} // namespace dw::platform
