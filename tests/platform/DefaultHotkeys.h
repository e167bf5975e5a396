#pragma once

#include "platform/GlobalHotkeys.h"

#include <QList>
#include <QtTest>

namespace dw::test {

// The planner's default keys: Ctrl+0 main window, Ctrl+9 note, Ctrl+8
// template, Ctrl+7 blocks on/off, Ctrl+6 editor.
inline const QList<platform::HotkeyBinding> kDefaultKeys{
    {platform::HotkeyAction::ShowMain, u'0'},
    {platform::HotkeyAction::ShowNote, u'9'},
    {platform::HotkeyAction::ShowTemplate, u'8'},
    {platform::HotkeyAction::ToggleBlocks, u'7'},
    {platform::HotkeyAction::ShowEditor, u'6'}};

// Rows "keys" (xdotool's name of the combination) and "action" (as int), one
// per default key, for a test that presses each.
inline void AddDefaultKeyRows()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("action");
    for (const platform::HotkeyBinding& binding : kDefaultKeys) {
        const QString keys = QStringLiteral("ctrl+") + binding.key;
        QTest::newRow(keys.toUtf8().constData()) << keys << int(binding.action);
    }
}

} // namespace dw::test
