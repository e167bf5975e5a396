#pragma once

#include <QString>

namespace dw::wire {

// The name and Russian text of a sync server status code, as the sync log shows it.
QString StatusText(int status);

// What the user reads when a request cannot go out for want of a connection.
inline QString NoConnectionText()
{
    return QStringLiteral("Нет соединения с сервером синхронизации");
}

} // namespace dw::wire
