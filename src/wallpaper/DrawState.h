#pragma once

#include <QString>

namespace dw {

class PlannerSettings;

// Process-wide drawing state of the main program. Everything here is read and
// written on the GUI thread only; a composition takes its own copy of the
// values when it starts, so a change made meanwhile shows in the next one.

// No composition is running. Cleared when one starts, set again by DrawTerm.
inline bool DrawIdle = true;

// The blocks are to be shown on the desktop (the setting ShowBloks).
inline bool ShowBlocksFlag = false;

// Constant opacity of the panels, 0 transparent to 255 opaque; only the low
// eight bits count. 125 until the settings are read.
inline int BlockAlpha = 125;

// Font and size in points of the block titles and dates.
inline QString TitleFontName = QStringLiteral("Tahoma");
inline int TitleFontSize = 8;

// Copies the four drawing settings (ShowBloks, ALPHABLEND_VALUE, Font,
// FontSize) into the values above; an empty font name keeps Tahoma.
void LoadDrawState(const PlannerSettings& settings);

} // namespace dw
