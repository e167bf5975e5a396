#include "platform/InstanceChannel.h"

#include "platform/DataFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dw::platform {

namespace {

const QByteArray kQuitWord = QByteArrayLiteral("quit");
// No word is longer: a client that sends more is dropped.
constexpr qsizetype kLongestWord = 32;
const QByteArray kExitWord = QByteArrayLiteral("exit");
constexpr int kConnectTimeoutMs = 500;

QString CurrentUserName()
{
    for (const char* variable : {"USER", "USERNAME", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return QDir::homePath();
}

// Where QLocalServer and QLocalSocket put the socket of a name.
QString SocketPath(const QString& name)
{
    if (QDir::isAbsolutePath(name))
        return name;
    return QDir(QDir::tempPath()).filePath(name);
}

#ifdef Q_OS_UNIX
bool FileIdentity(const QString& path, quint64* device, quint64* inode)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *device = info.st_dev;
    *inode = info.st_ino;
    return true;
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Renames the socket bound at `from` over `to` and reports the identity of
// the file, by which close() later recognises its own socket.
bool MoveSocketIntoPlace(const QString& from, const QString& to, quint64* device, quint64* inode,
                         QString* error)
{
    if (!FileIdentity(from, device, inode)) {
        *error = QStringLiteral("socket %1 is missing after listening: %2").arg(from, ErrnoText());
        return false;
    }
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QStringLiteral("cannot move socket %1 to %2: %3").arg(from, to, ErrnoText());
        return false;
    }
    return true;
}

// Removes the socket at `path` if it is ours (`device`, `inode`). A newcomer
// may rename its socket over the name at any moment, so the name is first
// taken aside in one step and only then looked at: checking the name and
// then removing it could remove the newcomer's socket in between. A socket
// of someone else taken aside goes back unless the name has been taken again.
void ReleaseName(const QString& path, quint64 device, quint64 inode)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray aside = name + ".closing-" + QByteArray::number(::getpid());
    if (std::rename(name.constData(), aside.constData()) != 0)
        return; // gone already
    quint64 foundDevice = 0;
    quint64 foundInode = 0;
    const bool ours = FileIdentity(QFile::decodeName(aside), &foundDevice, &foundInode) &&
                      foundDevice == device && foundInode == inode;
    if (!ours)
        ::link(aside.constData(), name.constData()); // fails only when a newer one is in place
    ::unlink(aside.constData());
}
#endif

} // namespace

InstanceChannel::InstanceChannel(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    // Only the user who started the program may ask it to end.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::onNewConnection);
}

InstanceChannel::~InstanceChannel()
{
    close();
}

QString InstanceChannel::ChannelName(const QString& dataFolder)
{
    const QString folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
    const QByteArray key = (CurrentUserName() + QLatin1Char('\n') + folder).toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("deskWeek-") + QString::fromLatin1(hash.left(16));
}

QString InstanceChannel::ChannelName()
{
    return ChannelName(DataFolder());
}

namespace {

// The process listening at the other end of `socket` and whether it runs as
// this user; pid 0 where the system does not tell.
bool ListenerOfThisUser(const QLocalSocket& socket, qint64* pid)
{
    *pid = 0;
#ifdef Q_OS_LINUX
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0)
        return false;
    if (credentials.uid != ::geteuid())
        return false;
    *pid = credentials.pid;
#else
    Q_UNUSED(socket);
#endif
    return true;
}

bool SendWord(const QString& name, const QByteArray& word, qint64* pid)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    qint64 listener = 0;
    if (!ListenerOfThisUser(socket, &listener)) {
        socket.abort();
        return false;
    }
    if (pid)
        *pid = listener;
    socket.write(word);
    const bool written =
        socket.waitForBytesWritten(kConnectTimeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}

} // namespace

bool InstanceChannel::AskRunningInstanceToQuit(const QString& name, qint64* pid)
{
    if (pid)
        *pid = 0;
    return SendWord(name, kQuitWord, pid);
}

bool InstanceChannel::SendAction(const QString& name, HotkeyAction action)
{
    return SendWord(name, HotkeyActionWord(action).toLatin1(), nullptr);
}

bool InstanceChannel::AskRunningInstanceToExit(const QString& name, qint64* pid)
{
    if (pid)
        *pid = 0;
    return SendWord(name, kExitWord, pid);
}

bool InstanceChannel::listen(const QString& name, QString* error)
{
    close();
    m_superseded = false;
    const QString path = SocketPath(name);
#ifdef Q_OS_UNIX
    // Bound under a name of this process first, then renamed over whatever
    // holds the public name: a stale file or the socket of an ending instance.
    static int bindCount = 0;
    const QString boundPath =
        path + QStringLiteral(".%1-%2").arg(QString::number(::getpid())).arg(++bindCount);
    QLocalServer::removeServer(boundPath);
    if (!m_server->listen(boundPath)) {
        if (error)
            *error =
                QStringLiteral("cannot listen on %1: %2").arg(boundPath, m_server->errorString());
        return false;
    }
    QString moveError;
    if (!MoveSocketIntoPlace(boundPath, path, &m_device, &m_inode, &moveError)) {
        m_server->close();
        if (error)
            *error = moveError;
        return false;
    }
#else
    if (!m_server->listen(name)) {
        QLocalServer::removeServer(name);
        if (!m_server->listen(name)) {
            if (error)
                *error =
                    QStringLiteral("cannot listen on %1: %2").arg(name, m_server->errorString());
            return false;
        }
    }
#endif
    m_path = path;
    return true;
}

bool InstanceChannel::isListening() const
{
    return m_server->isListening();
}

void InstanceChannel::close()
{
    if (!m_server->isListening())
        return;
#ifdef Q_OS_UNIX
    // Once asked to quit, the name is the newcomer's: it renames its socket
    // over ours at any moment, so the file is left alone.
    if (!m_superseded)
        ReleaseName(m_path, m_device, m_inode);
#endif
    m_server->close();
    m_path.clear();
}

void InstanceChannel::onNewConnection()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        auto readMore = [client, received] {
            if (client->isOpen())
                received->append(client->readAll());
        };
        connect(client, &QLocalSocket::readyRead, client, [client, received, readMore] {
            readMore();
            // Anything longer than the longest word is no word: drop the client.
            if (received->size() > kLongestWord) {
                client->disconnect();
                client->deleteLater();
            }
        });
        // The word counts once the sender is done, so a word followed by more is ignored.
        connect(client, &QLocalSocket::disconnected, this, [this, client, received, readMore] {
            readMore();
            client->deleteLater();
            if (*received == kQuitWord) {
                m_superseded = true;
                emit quitRequested();
            } else if (auto action = HotkeyActionOfWord(QString::fromLatin1(*received))) {
                emit actionRequested(*action);
            } else if (*received == kExitWord) {
                emit exitRequested();
            }
        });
    }
}

} // namespace dw::platform
