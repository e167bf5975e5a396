#include "sync/StatusText.h"

namespace dw::wire {

QString StatusText(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("ER_SUCCESS Успешно");
    case 1:
        return QStringLiteral("ER_VARIABLE Нет переменной");
    case 2:
        return QStringLiteral("ER_TOKEN Не валидный токен");
    case 3:
        return QStringLiteral("ER_KEY Не валидный ключ");
    case 4:
        return QStringLiteral("ER_REQUEST Не валидный тип запроса");
    case 5:
        return QStringLiteral("ER_GET Ваши данные не актуальны");
    case 6:
        return QStringLiteral("ER_UPDATE Ваши данные актуальнее чем на сервере");
    case 7:
        return QStringLiteral("ER_SELECT Не найдено");
    default:
        return QStringLiteral("ER_UNKNOWN Неизвестный код ошибки сервера [") +
               QString::number(status) + QLatin1Char(']');
    }
}

} // namespace dw::wire
