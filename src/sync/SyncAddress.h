#pragma once

#include <QString>
#include <QUrl>

namespace dw {

// Where the sync client connects: the user's SyncServer setting read as an
// address, or the build's address while the setting is empty. An account key
// goes out in every request, so an address is taken only when the key cannot
// leave the computer in the clear: "wss://host[:port]" anywhere, "ws://" only
// to this computer (127.0.0.0/8, ::1, "localhost"). Anything else (another
// scheme, a path, a query, user info, a bad port) is refused with a reason the
// user can act on.
class SyncAddress
{
public:
    // The port of an address that names none.
    static constexpr quint16 kDefaultPort = 3000;
    // A longer setting is refused unread.
    static constexpr qsizetype kMaxSettingLength = 2048;

    // `setting` as stored (spaces around it are ignored); when it is empty,
    // `buildHost`:`buildPort` over TLS, or plain when that host is this
    // computer.
    static SyncAddress FromSetting(const QString& setting, const QString& buildHost,
                                   quint16 buildPort);
    // The build's own address (DESKWEEK_SYNC_HOST, DESKWEEK_SYNC_PORT) when
    // `setting` is empty.
    static SyncAddress FromSetting(const QString& setting);

    // True for 127.0.0.0/8, ::1 and "localhost".
    static bool IsLoopback(const QString& host);

    bool valid() const { return m_refusal.isEmpty(); }
    // Why the address was refused (Russian, for the user and the error log);
    // empty when it was taken.
    const QString& refusal() const { return m_refusal; }
    // The setting as it was read, for messages.
    const QString& source() const { return m_source; }

    bool secure() const { return m_secure; }
    const QString& host() const { return m_host; }
    quint16 port() const { return m_port; }
    // "wss://host:port/" or "ws://host:port/"; empty when refused.
    QUrl url() const;
    // The address as the user writes it: "wss://host:port".
    QString text() const;

private:
    static SyncAddress Refused(const QString& source, const QString& reason);

    QString m_source;
    QString m_refusal;
    bool m_secure = false;
    QString m_host;
    quint16 m_port = 0;
};

} // namespace dw
