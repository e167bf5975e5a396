/*
 * Tests for the paste marker in stored-text HTML and removes it.
 */
#include "editors/BackgroundMarker.h"

namespace dw {

bool ContainsBackgroundMarker(const QString& html)
{
    return html.contains(QLatin1String(kBackgroundMarker), Qt::CaseSensitive);
}

QString RemoveBackgroundMarker(const QString& html)
{
    // Without the exact-case marker, variants in other letter cases are kept as they are.
    if (!ContainsBackgroundMarker(html))
        return html;
    QString cleaned = html;
    cleaned.remove(QLatin1String(kBackgroundMarker), Qt::CaseInsensitive);
    return cleaned;
}

} // namespace dw
