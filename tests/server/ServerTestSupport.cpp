#include "ServerTestSupport.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "server/AccountKeys.h"

#include <QTest>
#include <QUrl>

namespace dw::test {
namespace {
constexpr int kWaitMs = 10000;
}

TestClient::TestClient(quint16 port, QObject* parent) : QObject(parent)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { m_inbox.append(text.toUtf8()); });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_closed = true; });
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
}

bool TestClient::waitOpen()
{
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                           kWaitMs);
}

void TestClient::send(const QByteArray& text)
{
    m_socket.sendTextMessage(QString::fromUtf8(text));
}

QByteArray TestClient::next()
{
    if (!QTest::qWaitFor([this] { return !m_inbox.isEmpty(); }, kWaitMs))
        return {};
    return m_inbox.takeFirst();
}

Json TestClient::nextJson()
{
    const QByteArray text = next();
    if (text.isEmpty())
        return Json();
    return ParseJson(text);
}

QByteArray TestClient::ask(const QByteArray& text)
{
    send(text);
    return next();
}

bool TestClient::waitClosed()
{
    return QTest::qWaitFor([this] { return m_closed; }, kWaitMs);
}

QByteArray Compact(const Json& object)
{
    return CompactAsciiJson(object);
}

QByteArray SetDayAt(const QString& key, const QDate& date, const QString& html, qint64 timestamp)
{
    Json request = Json::object();
    request["ACTION"] = "SET_DAY";
    request["KEY"] = toStd(key);
    request[toStd(DateText(date))] = toStd(html);
    request["timestamp"] = std::to_string(timestamp);
    return CompactAsciiJson(request);
}

LocalServer::LocalServer(server::ServerLimits limits)
{
    if (!m_dir.isValid())
        throw DwError(QStringLiteral("cannot create a temporary folder"));
    server::DatabaseSettings settings;
    settings.sqliteFile = databaseFile();
    m_database = std::make_unique<server::SyncDatabase>(settings);
    m_service = std::make_unique<server::SyncService>(*m_database);
    m_server = std::make_unique<server::SyncServer>(*m_service, limits);
    QString error;
    if (!m_server->listen(QHostAddress::LocalHost, 0, &error))
        throw DwError(error);
}

LocalServer::~LocalServer()
{
    m_server.reset();
    m_service.reset();
    m_database.reset();
}

QString LocalServer::databaseFile() const
{
    return m_dir.filePath(QStringLiteral("sync.sqlite"));
}

QString LocalServer::newAccount()
{
    const QString key = server::NewAccountKey();
    m_database->createAccount(server::KeyHash(key));
    return key;
}

std::unique_ptr<TestClient> LocalServer::connect()
{
    auto client = std::make_unique<TestClient>(port());
    if (!client->waitOpen())
        throw DwError(QStringLiteral("cannot connect to the test server"));
    return client;
}

} // namespace dw::test
