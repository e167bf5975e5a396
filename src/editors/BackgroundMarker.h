#pragma once

#include <QString>

namespace dw {

// The attribute text that browser-based editors on other devices leave in a
// text when the user pastes inside it: the surfaces' own background colour.
// It must never become part of a stored text.
inline constexpr const char* kBackgroundMarker = "style=\"BACKGROUND-COLOR: #f0f0f0\"";

// True when the marker is present in exactly this letter case.
bool ContainsBackgroundMarker(const QString& html);

// The savers' rule: when the marker is present in exactly this letter case,
// every occurrence in any letter case is removed; otherwise the text is
// returned unchanged. Only the 33 characters go, the tag stays.
QString RemoveBackgroundMarker(const QString& html);

} // namespace dw
