/*
 * Turns the SyncServer setting into a connection address or a refusal. An empty setting falls back
 * to the build host and port, secure unless that host is loopback. Otherwise the trimmed text goes
 * through the checks in turn, and the first one that fails returns a Refused address whose refusal
 * text names the reason. url() and text() rebuild the address from scheme, host and port, and a
 * refused address gives an empty URL and its source text instead.
 */
#include "sync/SyncAddress.h"

#include <QHostAddress>

namespace dw {

SyncAddress SyncAddress::Refused(const QString& source, const QString& reason)
{
    // A refused address keeps an empty host and port 0; valid() is false only because m_refusal is
    // set.
    SyncAddress address;
    address.m_source = source;
    address.m_refusal =
        QStringLiteral("Адрес сервера синхронизации «%1» не принят: %2").arg(source, reason);
    return address;
}

bool SyncAddress::IsLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // IPv4 and IPv6 literals parse here; any other host name gives a null address and counts as
    // remote.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

SyncAddress SyncAddress::FromSetting(const QString& setting)
{
    return FromSetting(setting, QStringLiteral(DESKWEEK_SYNC_HOST), DESKWEEK_SYNC_PORT);
}

SyncAddress SyncAddress::FromSetting(const QString& setting, const QString& buildHost,
                                     quint16 buildPort)
{
    const QString source = setting.trimmed();
    if (source.isEmpty()) {
        SyncAddress address;
        address.m_host = buildHost;
        address.m_port = buildPort;
        address.m_secure = !IsLoopback(buildHost);
        // The source of a default address is its own text, so messages show the address actually
        // used.
        address.m_source = address.text();
        return address;
    }
    // Only the first 64 characters are quoted, so an overlong setting does not flood the message.
    if (source.size() > kMaxSettingLength)
        return Refused(source.left(64) + QStringLiteral("…"), QStringLiteral("слишком длинный"));

    const QUrl url(source, QUrl::StrictMode);
    const QString expected =
        QStringLiteral("ожидается wss://узел:порт или, для этого компьютера, ws://127.0.0.1:порт");
    if (!url.isValid())
        return Refused(source, expected);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("wss") && scheme != QLatin1String("ws"))
        return Refused(source, expected);
    if (url.host().isEmpty())
        return Refused(source, QStringLiteral("не указан узел; ") + expected);
    if (!url.userInfo().isEmpty())
        return Refused(source, QStringLiteral("имя пользователя и пароль в адресе не допускаются"));
    if (!(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return Refused(source, QStringLiteral("путь и параметры в адресе не допускаются"));
    // A URL without a port gets kDefaultPort; the range check keeps the quint16 cast below from
    // wrapping.
    const int port = url.port(kDefaultPort);
    if (port <= 0 || port > 65535)
        return Refused(source, QStringLiteral("неверный порт"));
    const bool secure = scheme == QLatin1String("wss");
    if (!secure && !IsLoopback(url.host()))
        return Refused(source, QStringLiteral("без шифрования (ws://) ключ синхронизации "
                                              "передаётся только этому компьютеру "
                                              "(127.0.0.1, ::1, localhost); используйте wss://"));
    SyncAddress address;
    address.m_source = source;
    address.m_secure = secure;
    address.m_host = url.host();
    address.m_port = quint16(port);
    return address;
}

QUrl SyncAddress::url() const
{
    if (!valid())
        return {};
    QUrl url;
    url.setScheme(m_secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    return url;
}

QString SyncAddress::text() const
{
    if (!valid())
        return m_source;
    QUrl plain = url();
    // Clearing the path drops the trailing slash that url() adds.
    plain.setPath(QString());
    return plain.toString();
}

} // namespace dw
