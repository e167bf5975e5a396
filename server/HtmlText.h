#pragma once

#include <QString>

namespace dw::server {

// The readable text of a stored HTML fragment, for the server's search: tags
// give no text (script and style content neither), block ends and line breaks
// become line breaks so words of two paragraphs never join, entities are
// decoded and non-breaking spaces read as spaces. No browser is involved, so
// this is close to, not equal to, what the planner's own search reads.
QString HtmlPlainText(const QString& html);

} // namespace dw::server
