/*
 * Logs and says only the first failed send; m_told stays set until sent() clears it.
 */
#include "editors/OfflineNotice.h"

#include "logging/ErrLog.h"

namespace dw {

void OfflineNotice::sendFailed(const QString& what, const QString& error)
{
    if (m_told)
        return;
    m_told = true;
    WriteErrLog(QStringLiteral("%1 waits for the sync server: %2").arg(what, error));
    if (m_say)
        m_say(error);
}

} // namespace dw
