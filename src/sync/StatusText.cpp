/*
 * Maps a sync server status code to its protocol label and the Russian message the sync log shows;
 * a code outside the known protocol constants gets an unknown-code label that carries the number
 * itself.
 */
#include "sync/StatusText.h"

#include "common/SyncProtocol.h"

namespace dw::wire {

QString StatusText(int status)
{
    switch (status) {
    case protocol::status::Success:
        return QStringLiteral("ER_SUCCESS Успешно");
    case protocol::status::MissingMember:
        return QStringLiteral("ER_VARIABLE Нет переменной");
    case protocol::status::BadToken:
        return QStringLiteral("ER_TOKEN Не валидный токен");
    case protocol::status::BadKey:
        return QStringLiteral("ER_KEY Не валидный ключ");
    case protocol::status::BadRequest:
        return QStringLiteral("ER_REQUEST Не валидный тип запроса");
    case protocol::status::Outdated:
        return QStringLiteral("ER_GET Ваши данные не актуальны");
    case protocol::status::Newer:
        return QStringLiteral("ER_UPDATE Ваши данные актуальнее чем на сервере");
    case protocol::status::NotFound:
        return QStringLiteral("ER_SELECT Не найдено");
    // Any other code shows its number in brackets, so a -1 ends in "[-1]".
    default:
        return QStringLiteral("ER_UNKNOWN Неизвестный код ошибки сервера [") +
               QString::number(status) + QLatin1Char(']');
    }
}

} // namespace dw::wire
